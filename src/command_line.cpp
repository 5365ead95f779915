// The command-line decision, made from the first argument alone.
#include "command_line.h"

#include <cstring>

command read_command_line(int argc, char *const argv[], int *control, int *offset) {
    *control = '%';
    *offset = 0;
    if (argc < 2) return command_help;
    // Compared in place, so a first argument of any length is examined whole.
    const char *first = argv[1];
    // An argument the platform could not hand over is no option, only text.
    if (first == nullptr) return command_merge;
    if (std::strcmp(first, "?") == 0 || std::strcmp(first, "-?") == 0) return command_help;
    if (std::strcmp(first, "-$") == 0) {
        if (argc < 3) return command_help;
        *control = '$';
        *offset = 1;
    }
    return command_merge;
}
