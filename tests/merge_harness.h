// Runs the merge core in memory, and the byte-at-a-time filter it is checked against.
#ifndef TOLVAK_MERGE_HARNESS_H
#define TOLVAK_MERGE_HARNESS_H

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "kernels.h"
#include "merge_state.h"
#include "scanners.h"

struct merged {
    std::string out;
    std::string err; // ends with a line of the harness's own where a fence was hit
    int status;
    merge_counts counts;
    std::size_t pieces_merged; // the pieces that the real filter took whole before it stopped
};

// How the real filter is set up: its vector paths as in the program, or with one pinned;
// the indexed paths' kernel as the program takes it, another that the processor runs, or
// none, as on a processor without one; and, for the harness's own check, what
// happens to the merge's state once every piece is merged, where the last store that a
// merge could make has been made.
struct merge_setup {
    vector_path path = path_chosen;
    const indexed_kernel *kernel = best_indexed_kernel();
    std::function<void(merge_state *)> after_pieces = nullptr;
    // Bytes that the output buffer holds before the first piece, as a long run earlier in
    // the same block would leave it, so that the merge starts with less room; the harness
    // takes them off the output it returns, and says in its messages if they were lost.
    size_t output_held = 0;
};

// The kernels that this processor runs, best first, as the program finds them.
std::vector<const indexed_kernel *> kernels_here();

// The kernel of this build with this id; for one that the build lacks, a row of the
// harness's own that runs on no processor, so that a test's rows may name every kernel.
const indexed_kernel *kernel_named(const char *id);

// What the harness adds to the merge's messages where a store went past a buffer.
constexpr const char *overran_line = "the merge stored past the end of a buffer\n";

// Why a null argument, one that the platform could not hand over, cannot be written.
constexpr const char *unwritable_reason = "cannot be written here";

// One byte at a time, exactly as the filter is described: the oracle. argv[1] on are
// the arguments, as the merge takes them; a null one is unwritable.
merged merge_by_bytes(const std::vector<char *> &argv, int control, const std::string &input);

// The real filter, writing exactly what it merges, fed the input in pieces of the given
// sizes, each one block for the merge, taken from where the input lies: a piece ends
// where the input does.
merged merge_in_pieces(const std::vector<char *> &argv, int control, const char *input,
                       const std::vector<std::size_t> &pieces, merge_setup setup = {});
merged merge_in_pieces(const std::vector<char *> &argv, int control, const std::string &input,
                       const std::vector<std::size_t> &pieces, merge_setup setup = {});

// The sizes of pieces of at most `piece` bytes that make up `size` bytes.
std::vector<std::size_t> pieces_of(std::size_t size, std::size_t piece);

#endif
