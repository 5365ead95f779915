// The merge's state, made of the parts that each file owns, and its block-at-a-time
// steps: for the merge itself, and for the tests and fuzzers that feed it blocks of
// their choosing.
//
// The spans of input that the merge speaks of, largest first:
//   block    what merge_block is handed at once: what one read brought, at most
//            merge_block_size bytes, or what a test feeds
//   chunk    chunk_stretches stretches, whose escapes the indexed paths find at once
//   stretch  the bytes whose control characters the vector compares find as one mask:
//            scan_size for the stretch loops, indexed_stretch_size for the indexed paths
//   run      the bytes between two escapes, copied as they are (control characters side
//            by side are a streak, never a run)
// And its acts, widest first:
//   merge    make a block's output and send it (merge_block)
//   scan     go through a block, finding its escapes and taking them (scan_block)
//   find     mark where a chunk's escapes stand before any is taken (find_escapes)
//   take     copy the run before one escape, then what the escape stands for
//   emit     put bytes in the output buffer
//   send     hand what the output buffer holds to the output descriptor
//   write    what the descriptor layer does with it, in as many calls as it takes
#ifndef TOLVAK_MERGE_STATE_H
#define TOLVAK_MERGE_STATE_H

#include <cstddef>

#include "descriptors.h"
#include "escape_table.h"
#include "outcome.h"
#include "output_buffer.h"
#include "scan_state.h"

// Bytes of input read and merged at once (doc/performance.md has the sizes tried).
constexpr std::size_t merge_block_size = std::size_t{256} * 1024;

// A merge in progress, too large for a small stack. It carries what must survive from
// one block to the next: an escape may straddle two reads. It is laid out alike whichever
// scanner a build has, since the tests' harness, built once, feeds each scanner's merge.
struct merge_state {
    int err_fd;
    unsigned char control;
    bool escape_open; // the last block ended on an escape whose selector is yet to come
    scanner_state scanner;
    escape_table table;
    escape_index index;
    // Last, so that no other part of the merge lies beyond its fence.
    output_buffer output;
};
static_assert(offsetof(merge_state, output) + sizeof(output_buffer) == sizeof(merge_state),
              "the output buffer must be the last part of the merge's state");

// Sets up a merge of argv[1] to argv[35] as arguments 1 to 35, its output written to
// out_fd with write_out. A null argument could not be handed over exactly;
// unwritable_reason says why, in words that follow "Argument 1 ". out_fd is closed when
// the merge finishes; err_fd only gets messages.
void start_merge(merge_state *merge, int out_fd, writer write_out, int err_fd, int argc,
                 char *const argv[], int control, const char *unwritable_reason);
// Merges one block of input and sends what it merged; status_failed stops the merge,
// and nothing more may be fed.
exit_status merge_block(merge_state *merge, const char *bytes, std::size_t count);
// Ends the merge at the end of input: closes the output, and returns the final status.
exit_status finish_merge(merge_state *merge, exit_status status);
// Whether a store went past the end of one of the merge's buffers, into its fence:
// something the tests ask once a merge is over, since only start_merge raises the fences,
// before it fills or starts any part of the state.
bool merge_overran(const merge_state *merge);

#endif
