// The one form of every message that stops a run, written with one write so that it
// stays whole on an error stream that others share.
#include "outcome.h"

#include <cstdio>
#include <cstring>

#include "descriptors.h"

void report_quitting(int err_fd, const char *what, const char *why) {
    // Long enough for every message tolvak has; a longer one would be cut, not overrun.
    char line[256];
    std::snprintf(line, sizeof line, "%s%s.  TOLVAK quitting.\n", what, why);
    write_all(err_fd, line, std::strlen(line));
}
