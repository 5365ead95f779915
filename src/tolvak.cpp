// tolvak: merges command-line arguments into a template read from standard input.
#include "command_line.h"
#include "help.h"
#include "merge.h"

int main(int argc, char *argv[]) {
    int control;
    int offset;
    if (read_command_line(argc, argv, &control, &offset) == command_help) {
        write_help();
        return help_status;
    }
    return run_merge(argc, argv, control, offset);
}
