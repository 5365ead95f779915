// Windows start-up: the arguments from the wide command line, wildcards expanded by the C
// runtime, each written in the ANSI code page exactly; standard output's line ends.
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <io.h>
#include <unistd.h>
#include <windows.h>

#include "outcome.h"
#include "tolvak.h"

// MinGW-w64's documented switch: the C runtime's start-up expands wildcard patterns in
// the arguments, the wide ones included, before wmain sees them.
extern "C" {
int _dowildcard = -1;
}

namespace {

// The argument in the code page; null where a character would be replaced or mapped to
// a look-alike, *out_of_memory set where memory runs out. A UTF-8 code page writes
// every character and takes no best-fit flag, but a lone surrogate still fails.
char *in_code_page(const wchar_t *wide, unsigned code_page, bool *out_of_memory) {
    bool utf8 = code_page == CP_UTF8;
    DWORD flags = utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
    BOOL replaced = FALSE;
    BOOL *replaced_flag = utf8 ? nullptr : &replaced;
    int size = WideCharToMultiByte(code_page, flags, wide, -1, nullptr, 0, nullptr, replaced_flag);
    if (size == 0 || replaced) return nullptr;
    auto *bytes = static_cast<char *>(std::malloc(static_cast<std::size_t>(size)));
    if (bytes == nullptr) {
        *out_of_memory = true;
        return nullptr;
    }
    WideCharToMultiByte(code_page, flags, wide, -1, bytes, size, nullptr, nullptr);
    return bytes;
}

} // namespace

// The C runtime's wide entry (-municode). It replaces the narrow arguments, which hold
// a look-alike or '?' for each character that the ANSI code page lacks, by ones
// converted without such mapping; an argument that cannot be written exactly is null.
int wmain(int argc, wchar_t *argv[]) {
    unsigned code_page = GetACP();
    auto **exact =
        static_cast<char **>(std::calloc(static_cast<std::size_t>(argc) + 1, sizeof(char *)));
    bool out_of_memory = exact == nullptr;
    for (int at = 0; !out_of_memory && at < argc; ++at)
        exact[at] = in_code_page(argv[at], code_page, &out_of_memory);
    if (out_of_memory) {
        report_quitting(STDERR_FILENO, "Cannot take the command line: ", "Not enough memory");
        return status_failed;
    }
    static char reason[48];
    std::snprintf(reason, sizeof reason, "cannot be written in code page %u", code_page);
    // The merge makes standard output's CR LF itself, one write for each output buffer it
    // sends, where text mode would cut each into writes of a few KiB.
    _setmode(STDOUT_FILENO, _O_BINARY);
    return run_tolvak(argc, exact, reason);
}
