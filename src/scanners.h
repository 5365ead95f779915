// The scanners: what finds the escapes of a block and takes them, the choice among the
// vector paths, and what the tests may read of the paths taken.
#ifndef TOLVAK_SCANNERS_H
#define TOLVAK_SCANNERS_H

#include <cstddef>

#include "outcome.h"

struct merge_state;

// How the vector scanner takes a block. It finds a stretch's escapes and takes them
// one by one, copying the run before each with the short copy or the long one; or, on
// processors with AVX-512 VBMI2, it finds the escapes of a chunk first and takes them in
// one loop (indexed). The merge chooses for each block from how far apart the escapes
// of the block before stood: the long copy where they stood far apart, else the indexed
// path where the processor has it, else the short copy. A test may pin one, the indexed
// path only where indexed_scanner_available(). The plain scanner has no such choice.
enum vector_path : unsigned char { path_chosen, path_short_copy, path_long_copy, path_indexed };
constexpr int vector_paths = path_indexed + 1;

// What the scanners did, which only the tests and the fuzzer read: each path counts a
// block in its own code once it has a stretch to scan, and the rest is counted where the
// merge passes once a chunk or in a branch it rarely takes, so that counting costs
// nothing.
struct merge_counts {
    std::size_t blocks_on_path[vector_paths]; // path_chosen's stays 0
    std::size_t output_full_in_scan;          // a vector path found the output buffer full
    std::size_t selectors_carried;            // a chunk began with an escape's selector
};

// What the scanners carry from one block to the next.
struct scanner_state {
    vector_path pinned;     // path_chosen, unless a test pins a path
    bool indexed_here;      // the processor has what the indexed path takes
    bool escapes_far_apart; // in the last block scanned
    merge_counts counts;
};

// Sets the scanners up for a merge's first block, as the program takes its paths.
void start_scanners(scanner_state *scanner);

// Merges bytes[0, count) into the output buffer, escape by escape; an escape that the
// block's last byte opens is left open. status_failed when a selector names an argument
// that cannot be written.
exit_status scan_block(merge_state *merge, const char *bytes, std::size_t count);

// The scanner that the merge takes on this processor: "SSE2 and AVX-512 VBMI2", "SSE2",
// "NEON" or "plain".
const char *scanner_name();

// Whether this processor can take the indexed path.
bool indexed_scanner_available();

#endif
