// Windows start-up: takes the arguments from the wide command line, wildcards expanded as
// the C runtime's start-up expands them, and writes each in the ANSI code page exactly.
#include "windows_start.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <windows.h>

#include "descriptors.h"
#include "merge.h"

// The C runtime's wide start-up, and its choice to expand wildcards (set by CRT_glob.o).
struct startup_info {
    int new_mode;
};
extern "C" int __wgetmainargs(int *argc, wchar_t ***argv, wchar_t ***environment,
                              int expand_wildcards, startup_info *info);
extern "C" int _dowildcard;

namespace {

// The argument in the code page, or unwritable_argument where a character would be
// replaced or mapped to a look-alike; null only when memory runs out. A UTF-8 code page
// writes every character, and takes no best-fit flag; a lone surrogate still fails.
char *in_code_page(const wchar_t *wide, unsigned code_page) {
    bool utf8 = code_page == CP_UTF8;
    DWORD flags = utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
    BOOL replaced = FALSE;
    BOOL *replaced_flag = utf8 ? nullptr : &replaced;
    int size = WideCharToMultiByte(code_page, flags, wide, -1, nullptr, 0, nullptr, replaced_flag);
    if (size == 0 || replaced) return const_cast<char *>(unwritable_argument);
    auto *bytes = static_cast<char *>(std::malloc(static_cast<std::size_t>(size)));
    if (bytes == nullptr) return nullptr;
    WideCharToMultiByte(code_page, flags, wide, -1, bytes, size, nullptr, nullptr);
    return bytes;
}

} // namespace

int start_on_windows(int *argc, char ***argv) {
    int count = 0;
    wchar_t **wide = nullptr;
    wchar_t **environment = nullptr;
    startup_info info{0};
    char **exact = nullptr;
    if (__wgetmainargs(&count, &wide, &environment, _dowildcard, &info) >= 0 && wide != nullptr)
        exact =
            static_cast<char **>(std::calloc(static_cast<std::size_t>(count) + 1, sizeof(char *)));
    argument_code_page = GetACP();
    bool complete = exact != nullptr;
    for (int at = 0; complete && at < count; ++at)
        complete = (exact[at] = in_code_page(wide[at], argument_code_page)) != nullptr;
    if (!complete) {
        std::fputs("Cannot take the command line: Not enough memory.  TOLVAK quitting.\n", stderr);
        return merge_failed;
    }
    *argc = count;
    *argv = exact;
    write_line_ends_as_crlf(STDOUT_FILENO);
    return 0;
}
