// The indexed paths' AVX-512 VBMI2 kernel: stage one finds a stretch's escapes with a
// compare, some bit arithmetic, a compress and a permute, and no branch that depends on
// the input; the far stores copy a run's second 64 bytes with one masked store.
#include "byte_vector.h"

#if TOLVAK_VECTOR && defined(__x86_64__)
#include <cstddef>
#include <cstdint>
#include <immintrin.h>
#include <type_traits>

#include "kernels.h"
#include "scan_state.h"
#include "target_region.h"
#include "vector_steps.h"

namespace {

bool avx512_runs_here() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512vbmi2") &&
           __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") &&
           __builtin_cpu_supports("popcnt");
}

TOLVAK_TARGET_REGION("avx512f,avx512bw,avx512vbmi,avx512vbmi2,bmi,bmi2,popcnt")
#define TOLVAK_IN_TARGET_REGION
#include "find_steps.h"
#include "take_steps.h"
#include "x86_moves.h"

// The offsets 0 to 63 as bytes; and which byte of the compressed offsets goes to each byte
// of 32 little-endian 16-bit offsets: byte n to byte 2n, the high bytes zero.
struct offset_bytes {
    alignas(64) unsigned char within_stretch[indexed_stretch_size];
    alignas(64) unsigned char widening[indexed_stretch_size];
};
constexpr offset_bytes make_offset_bytes() {
    offset_bytes bytes{};
    for (std::size_t at = 0; at < indexed_stretch_size; ++at) {
        bytes.within_stretch[at] = static_cast<unsigned char>(at);
        bytes.widening[at] = static_cast<unsigned char>(at % 2 == 0 ? at / 2 : 0);
    }
    return bytes;
}

struct avx512_kernel {
    static constexpr bool compresses = true;
    // A 512-bit vector, into the index in stage one and into the output buffer in stage
    // two.
    static constexpr std::size_t widest_store = sizeof(__m512i);

    // A stretch's control characters from one compare; and its escapes' offsets,
    // compressed to the low bytes and widened, in one store of 64 bytes. Escapes stand two
    // bytes apart at least, so a stretch has 32 at most. The stretch's own offset, a
    // multiple of 64, joins the offset within it as the high bits.
    struct control_finder {
        __m512i wanted;
        __m512i within_stretch;
        __m512i widen;
        explicit control_finder(unsigned char control)
            : wanted(_mm512_set1_epi8(static_cast<char>(control))),
              within_stretch(_mm512_load_si512(bytes.within_stretch)),
              widen(_mm512_load_si512(bytes.widening)) {}
        std::uint64_t controls(const char *stretch) const {
            return _mm512_cmpeq_epi8_mask(_mm512_loadu_si512(stretch), wanted);
        }
        void write_offsets(std::uint64_t escapes, std::uint16_t base, std::uint16_t *to) const {
            constexpr std::uint64_t low_bytes = 0x5555555555555555;
            __m512i packed = _mm512_maskz_compress_epi8(escapes, within_stretch);
            __m512i widened = _mm512_maskz_permutexvar_epi8(low_bytes, widen, packed);
            _mm512_storeu_si512(
                to, _mm512_or_si512(widened, _mm512_set1_epi16(static_cast<short>(base))));
        }
        static constexpr offset_bytes bytes = make_offset_bytes();
    };

    template <std::size_t width> static void move(char *to, const char *from) {
        if constexpr (width == 64)
            _mm512_storeu_si512(to, _mm512_loadu_si512(from));
        else
            x86_moves::move<width>(to, from);
    }

    static void copy_long(char *to, const char *from, std::size_t size) {
        copy_in_pieces<avx512_kernel>(to, from, size);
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
            copy_whole<avx512_kernel, half>(to, from);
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
                    copy_whole<avx512_kernel, half>(to + done, from + done);
            }
        }
    };

    template <indexed_stores stores>
    using runs =
        std::conditional_t<stores == far_stores, masked_runs, whole_runs<avx512_kernel, 32>>;
};

TOLVAK_END_TARGET_REGION

} // namespace

extern const indexed_kernel avx512_row = {
    "avx512", "SSE2 and AVX-512 VBMI2", "avx512f avx512bw avx512vbmi avx512_vbmi2 bmi1 bmi2 popcnt",
    avx512_runs_here, scan_indexed<avx512_kernel>};

#endif
