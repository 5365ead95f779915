// Windows start-up: the arguments exactly as typed, and standard output's line ends.
#ifndef TOLVAK_WINDOWS_START_H
#define TOLVAK_WINDOWS_START_H

// Replaces the C runtime's arguments, which hold a look-alike or '?' for each character
// that the ANSI code page lacks, by ones converted from the wide command line without
// such mapping; an argument that cannot be written exactly becomes unwritable_argument.
// Puts standard output in binary mode, its line ends made by the write layer. Returns
// 0, or the exit status after a message when the arguments cannot be had.
int start_on_windows(int *argc, char ***argv);

#endif
