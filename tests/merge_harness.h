// Runs the merge core in memory, and the byte-at-a-time filter it is checked against.
#ifndef TOLVAK_MERGE_HARNESS_H
#define TOLVAK_MERGE_HARNESS_H

#include <cstddef>
#include <string>
#include <vector>

#include "merge_state.h"

struct merged {
    std::string out;
    std::string err;
    int status;
};

// Why a null argument, one that the platform could not hand over, cannot be written.
constexpr const char *unwritable_reason = "cannot be written here";

// One byte at a time, exactly as the filter is described: the oracle. argv[1] on are
// the arguments, as the merge takes them; a null one is unwritable.
merged merge_by_bytes(const std::vector<char *> &argv, int control, const std::string &input);

// The real filter, writing exactly what it merges, fed the input in pieces of the given
// sizes, with its vector path chosen as in the program or pinned.
merged merge_in_pieces(const std::vector<char *> &argv, int control, const std::string &input,
                       const std::vector<std::size_t> &pieces, vector_path path = path_chosen);

#endif
