// The indexed paths' AVX2 kernel: a stretch's control characters from two 32-byte compares,
// taken one by one into offsets by the shared chain of trailing-zero counts (`tzcnt` and
// `blsr`); runs go out as whole 32-byte stores, since AVX2 has no masked byte store.
#include "indexed.h"

#if TOLVAK_INDEXED && defined(__x86_64__)
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <immintrin.h>
#include <type_traits>

#include "escape_table.h"
#include "fences.h"
#include "merge_state.h"
#include "output_buffer.h"
#include "scan_state.h"
#include "target_region.h"
#include "vector_steps.h"

bool avx2_kernel_runs_here() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
           __builtin_cpu_supports("popcnt");
}

namespace {

TOLVAK_TARGET_REGION("avx2,bmi,popcnt")
#include "indexed_steps.h"

// The widest store of this kernel: a 256-bit vector, or a 16-bit offset a few places past
// the last one found.
constexpr std::size_t widest_store = sizeof(__m256i);
static_assert(fence_size >= widest_store, "a fence must be as wide as the widest store");

struct avx2_kernel {
    static constexpr indexed_kernel name = kernel_avx2;
    using steps = indexed_steps<avx2_kernel>;

    // A stretch's mask of control characters, from two 32-byte compares.
    struct control_finder {
        __m256i wanted;
        explicit control_finder(unsigned char control)
            : wanted(_mm256_set1_epi8(static_cast<char>(control))) {}
        std::uint64_t controls(const char *bytes) const {
            auto low = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(
                _mm256_loadu_si256(reinterpret_cast<const __m256i *>(bytes)), wanted)));
            auto high = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(
                _mm256_loadu_si256(reinterpret_cast<const __m256i *>(bytes + 32)), wanted)));
            return low | std::uint64_t{high} << 32;
        }
    };

    // The count of trailing zeros, which is 64 for an empty mask.
    static std::uint64_t lowest(std::uint64_t escapes) { return _tzcnt_u64(escapes); }

    template <indexed_stores stores>
    static std::size_t find_escapes(const char *chunk, std::size_t stretches, unsigned char control,
                                    bool *selector_first, std::uint16_t *offsets,
                                    std::size_t *past_fixed) {
        return steps::template find_offsets_one_by_one<stores>(chunk, stretches, control,
                                                               selector_first, offsets, past_fixed);
    }

    // Copies `size` bytes, a multiple of 16, with 32-byte stores and a 16-byte one for
    // what is left.
    template <std::size_t size> static void copy(char *to, const char *from) {
        static_assert(size % 16 == 0, "whole 16-byte stores");
        std::size_t part = 0;
        for (; part + 32 <= size; part += 32)
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(to + part),
                                _mm256_loadu_si256(reinterpret_cast<const __m256i *>(from + part)));
        if (part < size)
            _mm_storeu_si128(reinterpret_cast<__m128i *>(to + part),
                             _mm_loadu_si128(reinterpret_cast<const __m128i *>(from + part)));
    }

    // A longer argument: the shared pieces, with no call.
    static void copy_long(char *to, const char *from, std::size_t size) {
        steps::copy_in_pieces(to, from, size);
    }

    // Close together, a run goes out 32 bytes at a time; far apart, 128 bytes with four
    // stores, since a decision costs more than the stores it saves.
    template <indexed_stores stores>
    using runs = typename steps::template whole_runs<stores == far_stores ? 128 : 32>;
};

TOLVAK_END_TARGET_REGION

} // namespace

// Outside the region, once a block: each scan it calls is compiled for the kernel.
exit_status scan_indexed_avx2(indexed_stores stores, merge_state *merge, const char **run_start,
                              const char **scanned, const char *end, std::size_t *escapes) {
    if (stores == far_stores)
        return avx2_kernel::steps::scan_chunks<far_stores>(merge, run_start, scanned, end, escapes);
    return avx2_kernel::steps::scan_chunks<close_stores>(merge, run_start, scanned, end, escapes);
}

#endif
