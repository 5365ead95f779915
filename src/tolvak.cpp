// tolvak: merges command-line arguments into a template read from standard input.
#include "tolvak.h"

#include "command_line.h"
#include "help.h"
#include "merge.h"
#include "outcome.h"

exit_status run_tolvak(int argc, char *const argv[], const char *unwritable_reason) {
    int control;
    int offset;
    if (read_command_line(argc, argv, &control, &offset) == command_help) {
        write_help();
        return status_help;
    }
    // Past the flag, the merge's argument 1 is argv[1] again; argv[0] is never written.
    return run_merge(argc - offset, argv + offset, control, unwritable_reason);
}

#ifndef _WIN32
// Windows enters at wmain, in the Windows start-up, which takes the arguments from the
// wide command line; here they are the bytes the system hands over.
int main(int argc, char *argv[]) { return run_tolvak(argc, argv, nullptr); }
#endif
