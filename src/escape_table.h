// The escape table: for each byte that may follow the control character, what the
// escape does and what it writes.
#ifndef TOLVAK_ESCAPE_TABLE_H
#define TOLVAK_ESCAPE_TABLE_H

#include "merge_state.h"
#include "outcome.h"
#include "output_block.h"

// Fills the table for argv[1] to argv[35] as arguments 1 to 35; a null one is unwritable.
void fill_escape_table(merge_state *merge, int argc, char *const argv[]);

// Sends what was merged, then says on the error stream that the escape with this
// selector names an argument that was not given, or one that cannot be written.
void report_unwritten(merge_state *merge, unsigned char selector);

// Replaces one escape; status_failed when the selector names an argument it cannot write.
inline exit_status substitute(merge_state *merge, unsigned char selector) {
    escape_kind kind = merge->kind[selector];
    if (kind == missing_argument || kind == unwritable_argument) {
        report_unwritten(merge, selector);
        return status_failed;
    }
    emit(merge, merge->replacement[selector], merge->replacement_size[selector]);
    return status_ok;
}

#endif
