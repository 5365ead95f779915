// How a run ends: its exit status, and the one form of every message that stops it.
#ifndef TOLVAK_OUTCOME_H
#define TOLVAK_OUTCOME_H

// The exit status, which is all that a calling script sees of the outcome.
enum exit_status { status_ok = 0, status_failed = 2, status_help = 4 };

// Says on err_fd, as one line, "WHAT" "WHY" and ".  TOLVAK quitting.". If that fails
// there is nowhere left to say so.
void report_quitting(int err_fd, const char *what, const char *why);

#endif
