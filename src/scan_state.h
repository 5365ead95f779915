// What the scanners carry from one block to the next, and what they count for the tests:
// the paths a block may take, and the index that the two-stage paths fill.
#ifndef TOLVAK_SCAN_STATE_H
#define TOLVAK_SCAN_STATE_H

#include <cstddef>
#include <cstdint>

#include "fences.h"

// How the vector scanner takes a block. It finds a stretch's escapes and takes them
// one by one, copying the run before each with the short copy or the long one (the
// stretch loops); or, on processors with a two-stage kernel, it finds the escapes of a
// chunk first and takes them in one loop (indexed), storing runs narrowly where escapes
// stand close together and widely where they stand far apart. The merge chooses for each
// block from the escapes of the block before. Where the processor has a kernel: the long
// copy where they were rare, else the indexed path that suits how far apart they stood.
// Elsewhere: the long copy where they stood far apart, else the short copy. A test may
// pin one, the indexed paths only where the processor has a kernel. The plain scanner
// has no such choice.
enum vector_path : unsigned char {
    path_chosen,
    path_short_copy,
    path_long_copy,
    path_indexed_close,
    path_indexed_far
};
constexpr int vector_paths = path_indexed_far + 1;

// The instructions that stage one of the indexed paths is written for: AVX-512 VBMI2 or
// AVX2 on x86-64, NEON on 64-bit ARM. Each kernel finds the escapes of a chunk its own way;
// stage two, which takes them, is the same for all. A benchmark's build for x86-64 may
// leave out every kernel above one, in this order.
enum indexed_kernel : unsigned char { kernel_none, kernel_avx2, kernel_avx512, kernel_neon };
constexpr int indexed_kernels = kernel_neon + 1;

// A chunk's escapes are found before any is taken. Its stretch is 64 bytes on every
// kernel, whose compares give one bit a byte in a 64-bit mask.
constexpr std::size_t chunk_stretches = 64;
constexpr std::size_t indexed_stretch_size = 64;
constexpr std::size_t chunk_size = chunk_stretches * indexed_stretch_size;
// Escapes stand two bytes apart at least: a chunk holds this many at most.
constexpr std::size_t chunk_escapes = chunk_size / 2;

// How the indexed path stores runs: narrowly where escapes stand close together, widely
// where they stand far apart.
enum indexed_stores : unsigned char { close_stores, far_stores };
constexpr int indexed_store_kinds = far_stores + 1;

// What the indexed path did, which only the tests and the fuzzer read, counted where it
// passes once a block or a chunk, in a branch it rarely takes, or in a register added
// once a chunk, so that counting costs next to nothing: the blocks each kernel ran with
// each stores; the stretches whose escapes outnumbered the offsets that the kernel writes
// for every stretch (kernels that write them one by one); the chunks that began with an
// escape's selector; the chunks taken without a check for room at each escape, as their
// bound allowed, and of those, the ones that stored each replacement with 32 bytes, since
// some short replacement is longer than 16; the longer replacements that such a chunk
// took in its stride, and the chunks that stopped at one that did not fit, or at an
// escape whose argument is missing or cannot be written; and the chunks taken, whole or from where
// that stop left them, with a check at each escape. Then, in chunks within their bound: the runs
// longer than their stores, copied in a loop, with each stores; and the bytes that AVX-512's far
// stores' masked store wrote, past the 64 of a run's first store, in runs of up to 128.
struct indexed_counts {
    std::size_t blocks[indexed_kernels][indexed_store_kinds];
    std::size_t stretches_past_fixed;
    std::size_t selectors_carried;
    std::size_t chunks_within_bound;
    std::size_t wide_replacement_chunks;
    std::size_t long_replacements_within_bound;
    std::size_t bounds_stopped;
    std::size_t chunks_checked;
    std::size_t runs_looped[indexed_store_kinds];
    std::size_t masked_bytes;
};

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

// What the scanners carry from one block to the next.
struct scanner_state {
    vector_path pinned;     // path_chosen, unless a test pins a path
    indexed_kernel kernel;  // the indexed paths' kernel: the processor's best, or a test's
    bool escapes_far_apart; // in the last block scanned
    bool escapes_rare;      // in the last block scanned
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
