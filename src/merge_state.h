// The merge's state and its block-at-a-time steps: for the merge itself, and for the
// tests and fuzzers that feed it input in pieces of their choosing.
//
// The spans of input that the merge speaks of, largest first:
//   piece    what one read brought, or what a test feeds at once; merged as one block
//   block    up to merge_block_size bytes of input, merged before the next is read
//   chunk    chunk_stretches stretches, whose escapes the indexed path finds at once
//   stretch  scan_size bytes, whose control characters one vector compare finds
//   run      the bytes between two escapes, copied as they are
#ifndef TOLVAK_MERGE_STATE_H
#define TOLVAK_MERGE_STATE_H

#include <cstddef>
#include <cstdint>

#include "descriptors.h"
#include "fences.h"
#include "outcome.h"

// Bytes of input read at once, and of merged output written at once (doc/performance.md
// has the sizes tried).
constexpr std::size_t merge_block_size = std::size_t{256} * 1024;
constexpr std::size_t merge_output_size = std::size_t{256} * 1024;
// Replacements up to this long are kept padded to this size, so that the vector paths
// copy each of them with whole vector stores.
constexpr std::size_t replacement_pad = 32;
// The vector paths copy a run of up to this many bytes with whole stores, and the bytes
// past the run are overwritten by what follows it: the short copy where escapes stand
// close together, the long one, which stores more but decides less often, where they
// stand far apart.
constexpr std::size_t short_run_copy = 64;
constexpr std::size_t long_run_copy = 128;
// How far the vector paths may store past the output block; output_block.h proves it
// enough.
constexpr std::size_t output_slack = 160;
// A chunk's stretches of 64 bytes, and the escapes a chunk can hold: two bytes each.
constexpr std::size_t chunk_stretches = 64;
constexpr std::size_t chunk_escapes = chunk_stretches * 32;

// What an escape does, chosen by the byte after the control character.
enum escape_kind : unsigned char {
    short_replacement,   // writes its padded copy, replacement_pad bytes at most
    long_replacement,    // writes a longer argument
    missing_argument,    // stops the merge: no argument at that position
    unwritable_argument, // stops the merge: the platform could not hand the argument over
};

// How the vector scanner takes a block. It finds a stretch's escapes and takes them
// one by one, copying the run before each with the short copy or the long one; or, on
// processors with AVX-512 VBMI2, it finds the escapes of a chunk first and takes them in
// one loop (indexed). The merge chooses for each block from how far apart the escapes
// of the block before stood: the long copy where they stood far apart, else the indexed
// path where the processor has it, else the short copy. A test may pin one, the indexed
// path only where indexed_scanner_available(). The plain scanner has no such choice.
enum vector_path : unsigned char { path_chosen, path_short_copy, path_long_copy, path_indexed };
constexpr int vector_paths = path_indexed + 1;

// What the merge did, which only the tests and the fuzzer read: each is counted where
// the merge passes at most once a block or a chunk, so that counting costs nothing.
struct merge_counts {
    std::size_t blocks_on_path[vector_paths]; // path_chosen's stays 0
    std::size_t output_full_in_scan;          // a vector path found the output block full
    std::size_t selectors_carried;            // a chunk began with an escape's selector
};

// A merge in progress, too large for a small stack. It carries what must survive from
// one block of input to the next: an escape may straddle two reads.
struct merge_state {
    int out_fd;
    writer write_out; // exactly, or as the platform writes text
    int err_fd;
    unsigned char control;
    bool escape_open; // the last block ended with the control character
    bool pipe_widened;
    int write_errno; // first failure to write out, 0 while none
    std::size_t out_used;
    std::size_t out_sent; // bytes handed to out_fd so far
    vector_path path;
    bool indexed_here;      // the processor has what the indexed path takes
    bool escapes_far_apart; // in the last block merged
    merge_counts counts;
    const char *unwritable_reason;
    // For each byte after the control character: what the escape does, and what it
    // writes (the named argument, or the byte itself when it names none).
    escape_kind kind[256];
    const char *replacement[256];
    std::size_t replacement_size[256];
    // A short replacement's size, one table look-up for the vector paths; more than
    // replacement_pad for an escape of any other kind.
    unsigned char short_size[256];
    // On a cache line each, as is the output block: a replacement's one load, and the
    // whole stores into the block, split no line more often than they must.
    alignas(64) char padded_replacement[256][replacement_pad];
    // The indexed path's, within a chunk; it stores 32 at once.
    alignas(16) std::uint16_t escape_offsets[chunk_escapes];
    alignas(16) char offsets_fence[fence_size];
    // Last, so that a store past its fence leaves the object, where AddressSanitizer
    // sees it too.
    alignas(64) char out_bytes[merge_output_size + output_slack];
    alignas(16) char out_fence[fence_size];
};

// Sets up a merge of argv[1] to argv[35] as arguments 1 to 35, its output written to
// out_fd with write_out. A null argument could not be handed over exactly;
// unwritable_reason says why, in words that follow "Argument 1 ". out_fd is closed when
// the merge finishes; err_fd only gets messages.
void start_merge(merge_state *merge, int out_fd, writer write_out, int err_fd, int argc,
                 char *const argv[], int control, const char *unwritable_reason);
// Merges one piece of input and sends what it merged; status_failed stops the merge,
// and nothing more may be fed.
exit_status merge_block(merge_state *merge, const char *bytes, std::size_t count);
// Ends the merge at the end of input: closes the output, and returns the final status.
exit_status finish_merge(merge_state *merge, exit_status status);
// The scanner that the merge takes on this processor: "SSE2 and AVX-512 VBMI2", "SSE2",
// "NEON" or "plain".
const char *scanner_name();
// Whether this processor can take the indexed path.
bool indexed_scanner_available();
// Whether nothing has written to the fences after the escape index and the output
// block (see fences.h).
bool fences_intact(const merge_state *merge);

#endif
