// The indexed path: stage one finds a chunk's escapes a stretch at a time, with a
// compare, some bit arithmetic, a compress and a permute and no branch that depends on
// the input; stage two takes them from the index in one loop, whose end the processor
// mispredicts once a chunk rather than once a stretch.
#include "indexed.h"

#if TOLVAK_INDEXED
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <immintrin.h>

#include "merge_state.h"
#include "vector_steps.h"

bool avx512_available() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512vbmi2") &&
           __builtin_cpu_supports("bmi") && __builtin_cpu_supports("popcnt");
}

namespace {

// A stretch is one 512-bit vector, whose compare gives one bit a byte in a 64-bit mask.
static_assert(scan_size == indexed_stretch_size, "the indexed path's stretch is a 512-bit vector");
// An escape's place in the index is its offset from the start of its chunk.
static_assert(chunk_stretches * scan_size <= 65536, "a chunk's offsets must fit 16 bits");

// The escapes among a stretch's control characters, where none of them is a selector
// carried in. Within each run of control characters, escapes and selectors alternate from
// the run's first byte, so the escapes are the run's even bytes where the run starts on an
// even bit, and its odd ones where it starts on an odd bit. Adding a run's first bit to
// the run clears it, which finds the runs that start on an odd bit without a loop.
inline std::uint64_t escapes_among(std::uint64_t controls) {
    constexpr std::uint64_t even_bits = 0x5555555555555555;
    std::uint64_t run_starts = controls & ~(controls << 1);
    std::uint64_t without_odd_runs = controls + (run_starts & ~even_bits);
    return (controls & without_odd_runs & even_bits) | (controls & ~without_odd_runs & ~even_bits);
}

// Stage one. Finds the escapes in `stretches` stretches from `chunk`: each
// control character that is not the selector of the escape before it. *selector_first
// says that the chunk's first byte is such a selector, and on return whether the next
// chunk's is. Writes each escape's offset from `chunk` to `offsets`, which must hold 32
// for each stretch, and returns how many it found.
TOLVAK_AVX512_TARGET std::size_t find_escapes(const char *chunk, std::size_t stretches,
                                              unsigned char control, bool *selector_first,
                                              std::uint16_t *offsets) {
    // The offsets 0 to 63 as bytes; and which byte of the compressed offsets goes to each
    // byte of 32 little-endian 16-bit offsets: byte n to byte 2n, the high bytes zero.
    alignas(64) static const unsigned char byte_offsets[scan_size] = {
        0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
        22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43,
        44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63};
    alignas(64) static const unsigned char widening[scan_size] = {
        0,  0, 1,  0, 2,  0, 3,  0, 4,  0, 5,  0, 6,  0, 7,  0, 8,  0, 9,  0, 10, 0,
        11, 0, 12, 0, 13, 0, 14, 0, 15, 0, 16, 0, 17, 0, 18, 0, 19, 0, 20, 0, 21, 0,
        22, 0, 23, 0, 24, 0, 25, 0, 26, 0, 27, 0, 28, 0, 29, 0, 30, 0, 31, 0};
    constexpr std::uint64_t low_bytes = 0x5555555555555555;
    const __m512i wanted = _mm512_set1_epi8(static_cast<char>(control));
    const __m512i within_stretch = _mm512_load_si512(byte_offsets);
    const __m512i widen = _mm512_load_si512(widening);
    std::uint64_t carried = *selector_first ? 1 : 0;
    std::size_t found = 0;
    for (std::size_t stretch = 0; stretch < stretches; ++stretch) {
        std::uint64_t controls =
            _mm512_cmpeq_epi8_mask(_mm512_loadu_si512(chunk + scan_size * stretch), wanted);
        // A selector carried in shifts the first run by one, which swaps its escapes and
        // selectors: so the stretch is worked out before the carry is known, and one
        // stretch waits for the last only for the swap.
        std::uint64_t leading_run = controls & ~(controls + 1);
        std::uint64_t escapes = escapes_among(controls) ^ (leading_run & (0 - carried));
        carried = escapes >> 63;
        // Escapes stand two bytes apart at least, so a stretch has 32 at most: their
        // offsets, compressed to the low bytes and widened, take one store of 32, and
        // the count advances by as many as there were. The stretch's own offset, a
        // multiple of scan_size, joins the offset within it as the high bits.
        __m512i packed = _mm512_maskz_compress_epi8(escapes, within_stretch);
        __m512i widened = _mm512_maskz_permutexvar_epi8(low_bytes, widen, packed);
        __m512i stretch_offset = _mm512_set1_epi16(static_cast<short>(scan_size * stretch));
        _mm512_storeu_si512(offsets + found, _mm512_or_si512(widened, stretch_offset));
        found += static_cast<std::size_t>(__builtin_popcountll(escapes));
    }
    *selector_first = carried != 0;
    return found;
}

// Copies `size` bytes with the widest stores that the function it is inlined into is
// compiled for: a copy of known size is made of whole moves, not a call.
struct whole_copies {
    template <std::size_t size> static void copy(char *to, const char *from) {
        std::memcpy(to, from, size);
    }
};

} // namespace

// Stage two, for each chunk that stage one indexed.
TOLVAK_AVX512_TARGET exit_status scan_indexed(merge_state *merge, const char **run_start,
                                              const char **scanned, const char *end,
                                              std::size_t *escapes) {
    constexpr std::size_t run_copy = short_run_copy;
    // A copy of its own, which the stores to the output cannot alias, stays in a register.
    const char *next = *run_start;
    if (!has_stretch<run_copy>(next, end)) return status_ok;
    ++merge->scanner.counts.blocks_on_path[path_indexed];
    const char *const last = last_stretch<run_copy>(end);
    vector_output out = open_output(&merge->output);
    bool selector_first = false;
    const char *chunk = next;
    while (chunk <= last) {
        std::size_t stretches =
            std::min(chunk_stretches, static_cast<std::size_t>(last - chunk) / scan_size + 1);
        merge->scanner.counts.selectors_carried += selector_first ? 1 : 0;
        std::size_t found =
            find_escapes(chunk, stretches, merge->control, &selector_first, merge->index.offsets);
        for (std::size_t escape = 0; escape < found; ++escape) {
            if (take_escape<run_copy, whole_copies>(
                    merge, &out, &next, chunk + merge->index.offsets[escape]) != status_ok)
                return status_failed;
        }
        *escapes += found;
        chunk += stretches * scan_size;
    }
    close_output(&merge->output, out);
    *run_start = next;
    *scanned = next < chunk ? chunk : next;
    return status_ok;
}

#endif
