// The substitution filter: copies a template and puts arguments in place of its escapes.
#ifndef TOLVAK_MERGE_H
#define TOLVAK_MERGE_H

#include "outcome.h"

// Merges standard input into standard output, with argv[1] to argv[35] as arguments 1
// to 35; argv[0] is never written. Returns status_ok, or status_failed. A failure is
// told on standard error, except input that ends on an open escape, its selector never
// come. A failed write or close of standard output is told as the merge ends: after the
// missing argument that stopped the merge, before the read error that did. A null
// argument is one the platform could not hand over exactly, and unwritable_reason says
// why, in words that follow "Argument 1 ": an escape that names it stops the merge with
// that reason, as a missing argument stops it.
exit_status run_merge(int argc, char *const argv[], int control, const char *unwritable_reason);

#endif
