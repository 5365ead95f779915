// The indexed paths' AVX-512 VBMI2 kernel: stage one finds a stretch's escapes with a
// compare, some bit arithmetic, a compress and a permute, and no branch that depends on
// the input; the far stores copy a run's second 64 bytes with one masked store.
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

bool avx512_kernel_runs_here() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512vbmi2") &&
           __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") &&
           __builtin_cpu_supports("popcnt");
}

namespace {

TOLVAK_TARGET_REGION("avx512f,avx512bw,avx512vbmi,avx512vbmi2,bmi,bmi2,popcnt")
#include "indexed_steps.h"

// The widest store of this kernel: a 512-bit vector, into the index in stage one and into
// the output buffer in stage two. A store that starts past either's end must land in its
// fence, not beyond it; and within a chunk's bound a store may reach past the output
// buffer's end, into its slack, which takes a store's overreach.
constexpr std::size_t widest_store = sizeof(__m512i);
static_assert(fence_size >= widest_store, "a fence must be as wide as the widest store");
static_assert(output_slack >= widest_store,
              "the output buffer's slack must take a store's overreach");

struct avx512_kernel {
    static constexpr indexed_kernel name = kernel_avx512;
    using steps = indexed_steps<avx512_kernel>;

    // Stage one. Finds the escapes in `stretches` stretches from `chunk`: each control
    // character that is not the selector of the escape before it. *selector_first says
    // that the chunk's first byte is such a selector, and on return whether the next
    // chunk's is. Writes each escape's offset from `chunk` to `offsets`, which must hold 32
    // for each stretch, and returns how many it found. Every stretch's offsets take one
    // store, so none is ever past a fixed count.
    template <indexed_stores>
    static std::size_t find_escapes(const char *chunk, std::size_t stretches, unsigned char control,
                                    bool *selector_first, std::uint16_t *offsets,
                                    std::size_t * /*past_fixed*/) {
        // The offsets 0 to 63 as bytes; and which byte of the compressed offsets goes to
        // each byte of 32 little-endian 16-bit offsets: byte n to byte 2n, the high bytes
        // zero.
        alignas(64) static const unsigned char byte_offsets[indexed_stretch_size] = {
            0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
            22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43,
            44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63};
        alignas(64) static const unsigned char widening[indexed_stretch_size] = {
            0,  0, 1,  0, 2,  0, 3,  0, 4,  0, 5,  0, 6,  0, 7,  0, 8,  0, 9,  0, 10, 0,
            11, 0, 12, 0, 13, 0, 14, 0, 15, 0, 16, 0, 17, 0, 18, 0, 19, 0, 20, 0, 21, 0,
            22, 0, 23, 0, 24, 0, 25, 0, 26, 0, 27, 0, 28, 0, 29, 0, 30, 0, 31, 0};
        constexpr std::uint64_t low_bytes = 0x5555555555555555;
        const __m512i wanted = _mm512_set1_epi8(static_cast<char>(control));
        const __m512i within_stretch = _mm512_load_si512(byte_offsets);
        const __m512i widen = _mm512_load_si512(widening);
        std::uint64_t carried = *selector_first ? ~std::uint64_t{0} : 0;
        std::size_t found = 0;
        for (std::size_t stretch = 0; stretch < stretches; ++stretch) {
            std::uint64_t escapes = steps::escapes_of(
                _mm512_cmpeq_epi8_mask(_mm512_loadu_si512(chunk + indexed_stretch_size * stretch),
                                       wanted),
                &carried);
            // Escapes stand two bytes apart at least, so a stretch has 32 at most: their
            // offsets, compressed to the low bytes and widened, take one store of 64 bytes,
            // and the count advances by as many as there were. The stretch's own offset,
            // a multiple of 64, joins the offset within it as the high bits.
            __m512i packed = _mm512_maskz_compress_epi8(escapes, within_stretch);
            __m512i widened = _mm512_maskz_permutexvar_epi8(low_bytes, widen, packed);
            __m512i stretch_offset =
                _mm512_set1_epi16(static_cast<short>(indexed_stretch_size * stretch));
            _mm512_storeu_si512(offsets + found, _mm512_or_si512(widened, stretch_offset));
            found += static_cast<std::size_t>(__builtin_popcountll(escapes));
        }
        *selector_first = carried != 0;
        return found;
    }

    // Copies `size` bytes, a multiple of 16, with 64-byte stores, then a 32-byte and a
    // 16-byte one for what is left.
    template <std::size_t size> static void copy(char *to, const char *from) {
        static_assert(size % 16 == 0, "whole 16-byte stores");
        std::size_t part = 0;
        for (; part + 64 <= size; part += 64)
            _mm512_storeu_si512(to + part, _mm512_loadu_si512(from + part));
        if (part + 32 <= size) {
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(to + part),
                                _mm256_loadu_si256(reinterpret_cast<const __m256i *>(from + part)));
            part += 32;
        }
        if (part < size)
            _mm_storeu_si128(reinterpret_cast<__m128i *>(to + part),
                             _mm_loadu_si128(reinterpret_cast<const __m128i *>(from + part)));
    }

    // A longer argument: the shared pieces, with no call.
    static void copy_long(char *to, const char *from, std::size_t size) {
        steps::copy_in_pieces(to, from, size);
    }

    // Where escapes stand far apart, a run goes out in one store of 64 bytes and one
    // masked store of the next 64, whose mask is empty for a shorter run; a longer run is
    // copied in a loop of 64-byte stores. A store of 64 bytes that starts at an unaligned
    // place splits two cache lines, so where escapes stand close together a run goes out
    // 32 bytes at a time. The counts, which the tests hold exactly, show a run looped that
    // should not be, or the reverse, and a mask longer or shorter than the run.
    struct masked_runs {
        static void copy(run_counts *counts, char *to, const char *from, std::size_t run) {
            constexpr std::size_t half = 64;
            constexpr std::size_t at_once = 2 * half;
            avx512_kernel::copy<half>(to, from);
            // Bytes 64 to 127 of the run, however many there are: the masked load reads
            // none past it, and the masked store writes none. The count is of the mask's
            // bytes, so that a mask longer than the run shows.
            std::size_t tail = run > half ? run - half : 0;
            __mmask64 tail_mask = _bzhi_u64(~std::uint64_t{0}, static_cast<unsigned>(tail));
            auto masked = static_cast<std::size_t>(__builtin_popcountll(tail_mask));
            counts->masked_bytes += masked;
            _mm512_mask_storeu_epi8(to + half, tail_mask,
                                    _mm512_maskz_loadu_epi8(tail_mask, from + half));
            // The mask takes the low 8 bits of its length only, so a longer run is copied
            // again from byte 64, and its masked bytes taken back out of the count.
            if (run > at_once) {
                ++counts->runs_looped;
                counts->masked_bytes -= masked;
                for (std::size_t done = half; done < run; done += half)
                    avx512_kernel::copy<half>(to + done, from + done);
            }
        }
    };

    template <indexed_stores stores>
    using runs = std::conditional_t<stores == far_stores, masked_runs,
                                    typename steps::template whole_runs<32>>;
};

TOLVAK_END_TARGET_REGION

} // namespace

// Outside the region, once a block: each scan it calls is compiled for the kernel.
exit_status scan_indexed_avx512(indexed_stores stores, merge_state *merge, const char **run_start,
                                const char **scanned, const char *end, std::size_t *escapes) {
    if (stores == far_stores)
        return avx512_kernel::steps::scan_chunks<far_stores>(merge, run_start, scanned, end,
                                                             escapes);
    return avx512_kernel::steps::scan_chunks<close_stores>(merge, run_start, scanned, end, escapes);
}

#endif
