// The scanners: what finds the escapes of a block and takes them, the choice among the
// vector paths, and what the tests may read of the paths taken.
#ifndef TOLVAK_SCANNERS_H
#define TOLVAK_SCANNERS_H

#include <cstddef>

#include "indexed.h"
#include "outcome.h"

struct merge_state;

// How the vector scanner takes a block. It finds a stretch's escapes and takes them
// one by one, copying the run before each with the short copy or the long one; or, on
// processors with AVX-512 VBMI2, it finds the escapes of a chunk first and takes them in
// one loop (indexed), storing runs narrowly where escapes stand close together and widely
// where they stand far apart. The merge chooses for each block from the escapes of the
// block before. Where the processor has the indexed path: the long copy where they were
// rare, else the indexed path that suits how far apart they stood. Elsewhere: the long
// copy where they stood far apart, else the short copy. A test may pin one, the indexed
// paths only where indexed_scanner_available(). The plain scanner has no such choice.
enum vector_path : unsigned char {
    path_chosen,
    path_short_copy,
    path_long_copy,
    path_indexed_close,
    path_indexed_far
};
constexpr int vector_paths = path_indexed_far + 1;

// What the scanners did, which only the tests and the fuzzer read: each stretch loop
// counts a block in its own code once it has a stretch to scan, as the indexed path
// does in its own counts; and a vector path counts, in a branch it rarely takes, each
// time it found the output buffer full.
struct merge_counts {
    std::size_t short_copy_blocks;
    std::size_t long_copy_blocks;
    std::size_t output_full_in_scan;
    indexed_counts indexed;
};

// The blocks that a vector path ran, as it counted them.
std::size_t blocks_on(const merge_counts &counts, vector_path path);

// What the scanners carry from one block to the next.
struct scanner_state {
    vector_path pinned;     // path_chosen, unless a test pins a path
    bool indexed_here;      // the processor has what the indexed path takes
    bool escapes_far_apart; // in the last block scanned
    bool escapes_rare;      // in the last block scanned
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
