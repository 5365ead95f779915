// The substitution filter: copies a template and puts arguments in place of its escapes.
#ifndef TOLVAK_MERGE_H
#define TOLVAK_MERGE_H

enum merge_status { merge_ok = 0, merge_failed = 2 };

// Merges standard input into standard output with the arguments from argv[1 + offset]
// on, and returns merge_ok or merge_failed after one message on standard error. A null
// argument is one the platform could not hand over exactly, and unwritable_reason says
// why, in words that follow "Argument 1": an escape that names it stops the merge with
// that reason, as a missing argument stops it.
int run_merge(int argc, char *const argv[], int control, int offset, const char *unwritable_reason);

#endif
