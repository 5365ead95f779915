// The help screen: which program this is, its licence, and how to call it.
#ifndef TOLVAK_HELP_H
#define TOLVAK_HELP_H

// Writes the whole help screen to standard error.
void write_help();

#endif
