// The indexed paths' AVX2 kernel: stage one finds a stretch's control characters with two
// compares, its escapes with the shared bit arithmetic, and writes their offsets with a
// chain of trailing-zero counts, a fixed number each stretch and more behind a branch;
// runs go out as whole 32-byte stores, since AVX2 has no masked byte store.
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
           __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt");
}

namespace {

TOLVAK_TARGET_REGION("avx2,bmi,bmi2,popcnt")
#include "indexed_steps.h"

// The widest store of this kernel: a 256-bit vector, or a 16-bit offset a few places past
// the last one found.
constexpr std::size_t widest_store = sizeof(__m256i);
static_assert(fence_size >= widest_store, "a fence must be as wide as the widest store");

struct avx2_kernel {
    static constexpr indexed_kernel name = kernel_avx2;
    using steps = indexed_steps<avx2_kernel>;

    // The offsets that stage one writes for every stretch, whatever it holds, with no
    // branch: about as many as a stretch holds where escapes stand close together, and
    // fewer where they stand far apart. A stretch with more takes a loop for the rest.
    template <indexed_stores stores>
    static constexpr std::size_t fixed_offsets = stores == far_stores ? 4 : 8;

    // Stage one, with the AVX-512 kernel's contract: writes each escape's offset from
    // `chunk` to `offsets`, and, where a stretch holds fewer than fixed_offsets, places up
    // to that many past the last, whose values nothing reads, within the 32 of each
    // stretch; counts in *past_fixed the stretches that held more.
    template <indexed_stores stores>
    static std::size_t find_escapes(const char *chunk, std::size_t stretches, unsigned char control,
                                    bool *selector_first, std::uint16_t *offsets,
                                    std::size_t *past_fixed) {
        constexpr std::size_t fixed = fixed_offsets<stores>;
        const __m256i wanted = _mm256_set1_epi8(static_cast<char>(control));
        std::uint64_t carried = *selector_first ? ~std::uint64_t{0} : 0;
        std::size_t found = 0;
        for (std::size_t stretch = 0; stretch < stretches; ++stretch) {
            const char *bytes = chunk + indexed_stretch_size * stretch;
            auto low = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(
                _mm256_loadu_si256(reinterpret_cast<const __m256i *>(bytes)), wanted)));
            auto high = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(
                _mm256_loadu_si256(reinterpret_cast<const __m256i *>(bytes + 32)), wanted)));
            std::uint64_t escapes = steps::escapes_of(low | std::uint64_t{high} << 32, &carried);
            auto count = static_cast<std::size_t>(_mm_popcnt_u64(escapes));
            // The count of trailing zeros of an empty mask is 64: offsets past the last
            // are the stretch's end, and nothing reads them.
            const auto base = static_cast<std::uint16_t>(indexed_stretch_size * stretch);
            std::uint16_t *to = offsets + found;
            for (std::size_t place = 0; place < fixed; ++place) {
                to[place] = static_cast<std::uint16_t>(base + _tzcnt_u64(escapes));
                escapes = _blsr_u64(escapes);
            }
            if (__builtin_expect(count > fixed, 0)) {
                ++*past_fixed;
                for (std::size_t place = fixed; escapes != 0; ++place) {
                    to[place] = static_cast<std::uint16_t>(base + _tzcnt_u64(escapes));
                    escapes = _blsr_u64(escapes);
                }
            }
            found += count;
        }
        *selector_first = carried != 0;
        return found;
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

    // A longer argument: the shared pieces, which cost less than a call.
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
