// The indexed path, on x86-64 processors with AVX-512 VBMI2: the escapes of a chunk are
// found at once into an index, then taken in one loop.
#ifndef TOLVAK_INDEXED_H
#define TOLVAK_INDEXED_H

#include <cstddef>
#include <cstdint>

#include "fences.h"
#include "outcome.h"

// The indexed path finds the escapes of a chunk of stretches before it takes any; its
// stretch is one 512-bit vector, which indexed.cpp asserts scan_size to be.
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
// once a chunk, so that counting costs next to nothing: the blocks it ran with each
// stores; the chunks that began with an escape's selector; the chunks taken without a
// check for room at each escape, as their bound allowed, and of those, the ones that
// stored each replacement with 32 bytes, since some short replacement is longer than 16,
// and the ones that stopped at an escape with a longer replacement or none; and the
// chunks taken, whole or from where that stop left them, with a check at each escape.
// Then, in chunks within their bound: the runs longer than their stores, copied in a
// loop, with each stores; and the bytes that the far stores' masked store wrote, past
// the 64 of a run's first store, in runs of up to 128 bytes.
struct indexed_counts {
    std::size_t blocks[indexed_store_kinds];
    std::size_t selectors_carried;
    std::size_t chunks_within_bound;
    std::size_t wide_replacement_chunks;
    std::size_t bounds_stopped;
    std::size_t chunks_checked;
    std::size_t runs_looped[indexed_store_kinds];
    std::size_t masked_bytes;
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

#if !defined(TOLVAK_PORTABLE) && defined(__x86_64__)
#define TOLVAK_INDEXED 1

struct merge_state;

// What a function that takes these instructions is compiled for; the processor must
// have each, which avx512_available() asks.
#define TOLVAK_AVX512_TARGET                                                                       \
    __attribute__((target("avx512f,avx512bw,avx512vbmi,avx512vbmi2,bmi,bmi2,popcnt")))

// Whether this processor has AVX-512 F, BW, VBMI and VBMI2, BMI1, BMI2 and popcnt. Valgrind's
// processor has none of AVX-512.
bool avx512_available();

// With the same contract as the stretch loops: takes whole stretches from *run_start,
// leaving it at the run not yet written and *scanned as far as that run is known to hold
// no control character, and adds the escapes it took to *escapes; stores runs as `stores`
// says. The processor must have what avx512_available() asks.
TOLVAK_AVX512_TARGET exit_status scan_indexed(indexed_stores stores, merge_state *merge,
                                              const char **run_start, const char **scanned,
                                              const char *end, std::size_t *escapes);

#else
#define TOLVAK_INDEXED 0
#endif

#endif
