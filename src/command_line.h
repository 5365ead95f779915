// The command-line decision: a help request, or a merge with its control character.
#ifndef TOLVAK_COMMAND_LINE_H
#define TOLVAK_COMMAND_LINE_H

enum command { command_help, command_merge };

// The exit status after the help screen; a merge ends with its own status.
constexpr int help_status = 4;

// Reads the first argument only. For a merge, sets the control character and the
// offset that turns a selector's number into its position in argv.
int read_command_line(int argc, char *const argv[], int *control, int *offset);

#endif
