// What the scanners carry from one block to the next, and what they count for the tests:
// the paths a block may take, and the index that the indexed paths fill.
#ifndef TOLVAK_SCAN_STATE_H
#define TOLVAK_SCAN_STATE_H

#include <cstddef>
#include <cstdint>

#include "fences.h"

struct indexed_kernel;

// How the vector scanner takes a block: a stretch at a time, each escape with the short
// copy of the run before it or the long one (the stretch loops); or a chunk at a time
// with a kernel, storing runs narrowly or widely (the indexed paths). path_for_block
// chooses, or a test pins one.
enum vector_path : unsigned char {
    path_chosen,
    path_short_copy,
    path_long_copy,
    path_indexed_close,
    path_indexed_far
};
constexpr int vector_paths = path_indexed_far + 1;

// A chunk's escapes are found before any is taken. Its stretch is 64 bytes on every
// kernel, whose compares give one bit a byte in a 64-bit mask.
constexpr std::size_t chunk_stretches = 64;
constexpr std::size_t indexed_stretch_size = 64;
constexpr std::size_t chunk_size = chunk_stretches * indexed_stretch_size;
// Escapes stand two bytes apart at least: a chunk holds this many at most.
constexpr std::size_t chunk_escapes = chunk_size / 2;

// How the indexed paths store runs: narrowly where escapes stand close together, widely
// where they stand far apart.
enum indexed_stores : unsigned char { close_stores, far_stores };
constexpr int indexed_store_kinds = far_stores + 1;

// What the indexed paths did, which only the tests and the fuzzer read. Each is counted
// once a block or a chunk, in a branch rarely taken, or in a register added once a chunk
// or a block, so that counting costs next to nothing; a block that stops at an escape it
// cannot write adds none of its block's registers.
struct indexed_counts {
    std::size_t blocks[indexed_store_kinds];    // blocks scanned, with each stores
    std::size_t stretches_past_fixed;           // held more escapes than the fixed offsets
    std::size_t selectors_carried;              // chunks that began with an escape's selector
    std::size_t chunks_within_bound;            // taken with no check at each escape
    std::size_t wide_replacement_chunks;        // of those, with 32-byte replacement stores
    std::size_t long_replacements_within_bound; // taken within a chunk's bound
    std::size_t bounds_stopped; // chunks within their bound that stopped before the end
    std::size_t chunks_checked; // taken, whole or from such a stop, with a check at each
    std::size_t runs_looped[indexed_store_kinds]; // within a bound, longer than one copy
    std::size_t masked_bytes; // AVX-512's masked store, past a run's first 64, up to 128
};

// What the scanners did, which only the tests and the fuzzer read.
struct merge_counts {
    std::size_t short_copy_blocks;   // blocks with a stretch to scan, on the short copy
    std::size_t long_copy_blocks;    // and on the long copy
    std::size_t output_full_in_scan; // times a vector path found the output buffer full
    indexed_counts indexed;
};

// What the scanners carry from one block to the next.
struct scanner_state {
    vector_path pinned;           // path_chosen, unless a test pins a path
    const indexed_kernel *kernel; // the best within the cap, a test's, or null for none
    bool escapes_far_apart;       // in the last block scanned
    bool escapes_rare;            // in the last block scanned
    merge_counts counts;
};

// Where the escapes of one chunk stand: each one's offset from the chunk's start. Part of
// every merge's state, so that the state is laid out alike whichever scanner a build has.
struct escape_index {
    alignas(64) std::uint16_t offsets[chunk_escapes];
    char fence[fence_room];
};
static_assert(offsetof(escape_index, fence) ==
                  offsetof(escape_index, offsets) + sizeof(escape_index::offsets),
              "the fence must follow the offsets it guards");

#endif
