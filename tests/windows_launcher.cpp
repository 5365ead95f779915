// Starts the Windows program the way only another Windows program can: with an argument
// that holds a lone surrogate, or with standard output a pipe whose reader has gone.
// Usage: tolvak_launcher [--lone-surrogate] [--reader-gone] PROGRAM [ARGUMENT...]
// Exits with the program's status, or 125 when it cannot start it.
#include <string>
#include <windows.h>

namespace {

constexpr int cannot_start = 125;

// The argument in quotes, as the C runtime splits a command line: a quote is escaped,
// and so is each backslash that stands before a quote or the closing one.
std::wstring quoted(const std::wstring &argument) {
    std::wstring text = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t unit : argument) {
        if (unit == L'\\') {
            ++backslashes;
            continue;
        }
        text.append(unit == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        text += unit;
    }
    text.append(2 * backslashes, L'\\');
    return text + L"\"";
}

} // namespace

int wmain(int argc, wchar_t *argv[]) {
    bool lone_surrogate = false;
    bool reader_gone = false;
    int next = 1;
    for (; next < argc; ++next) {
        std::wstring option = argv[next];
        if (option == L"--lone-surrogate")
            lone_surrogate = true;
        else if (option == L"--reader-gone")
            reader_gone = true;
        else
            break;
    }
    if (next == argc) return cannot_start;
    std::wstring command_line = quoted(argv[next]);
    if (lone_surrogate) command_line += L" " + quoted(std::wstring(L"a") + wchar_t{0xD800} + L"b");
    for (int at = next + 1; at < argc; ++at) command_line += L" " + quoted(argv[at]);

    STARTUPINFOW start{};
    start.cb = sizeof start;
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    start.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    start.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    HANDLE reader = nullptr;
    if (reader_gone) {
        SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
        if (!CreatePipe(&reader, &start.hStdOutput, &inherited, 0)) return cannot_start;
        CloseHandle(reader);
    }
    PROCESS_INFORMATION started{};
    if (!CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &start, &started))
        return cannot_start;
    if (reader_gone) CloseHandle(start.hStdOutput);
    WaitForSingleObject(started.hProcess, INFINITE);
    DWORD status = cannot_start;
    GetExitCodeProcess(started.hProcess, &status);
    return static_cast<int>(status);
}
