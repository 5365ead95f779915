// The command-line decision: a help request, or a merge with its control character.
#ifndef TOLVAK_COMMAND_LINE_H
#define TOLVAK_COMMAND_LINE_H

enum command { command_help, command_merge };

// Reads the first argument only. For a merge, sets the control character and how many
// arguments the flag took: the merge's arguments start after them.
command read_command_line(int argc, char *const argv[], int *control, int *offset);

#endif
