// tolvak: merges command-line arguments into a template read from standard input.
#include "command_line.h"
#include "help.h"
#include "merge.h"
#ifdef _WIN32
#include "windows_start.h"
#endif

int main(int argc, char *argv[]) {
#ifdef _WIN32
    if (int status = start_on_windows(&argc, &argv)) return status;
#endif
    int control;
    int offset;
    if (read_command_line(argc, argv, &control, &offset) == command_help) {
        write_help();
        return help_status;
    }
    return run_merge(argc, argv, control, offset);
}
