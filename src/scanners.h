// The scanners: what finds the escapes of a block and takes them, the choice among the
// vector paths and the indexed paths' kernels, and what the tests may read of the paths
// taken.
#ifndef TOLVAK_SCANNERS_H
#define TOLVAK_SCANNERS_H

#include <cstddef>

#include "outcome.h"
#include "scan_state.h"

struct merge_state;

// The blocks that a vector path ran, as it counted them, on any kernel.
std::size_t blocks_on(const merge_counts &counts, vector_path path);

// Sets the scanners up for a merge's first block, as the program takes its paths.
void start_scanners(scanner_state *scanner);

// Merges bytes[0, count) into the output buffer, escape by escape; an escape that the
// block's last byte opens is left open. status_failed when a selector names an argument
// that cannot be written.
exit_status scan_block(merge_state *merge, const char *bytes, std::size_t count);

// Whether this build has the kernel and this processor can run it.
bool indexed_kernel_runs_here(indexed_kernel kernel);

// The best kernel of those that runs_here says a processor runs, within the cap that a
// benchmark's build may set (CMake's TOLVAK_HIGHEST_PATH); kernel_none for none.
indexed_kernel best_kernel_among(bool (*runs_here)(indexed_kernel));

// The kernel that the program takes: the best that this processor runs.
indexed_kernel best_indexed_kernel();

// The scanner that the merge takes on this processor: "SSE2 and AVX-512 VBMI2",
// "SSE2 and AVX2", "SSE2", "NEON" or "plain".
const char *scanner_name();

#endif
