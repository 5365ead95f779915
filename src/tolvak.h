// The program's one decision, between the help screen and a merge, taken by every entry
// point: main here, and wmain in the Windows start-up.
#ifndef TOLVAK_TOLVAK_H
#define TOLVAK_TOLVAK_H

#include "outcome.h"

// Shows the help screen or merges, and returns the exit status. A null argument is one
// the platform could not hand over exactly, and unwritable_reason says why.
exit_status run_tolvak(int argc, char *const argv[], const char *unwritable_reason);

#endif
