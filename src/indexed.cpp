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
           __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") &&
           __builtin_cpu_supports("popcnt");
}

namespace {

// A stretch is one 512-bit vector, whose compare gives one bit a byte in a 64-bit mask.
static_assert(scan_size == indexed_stretch_size, "the indexed path's stretch is a 512-bit vector");
// An escape's place in the index is its offset from the start of its chunk.
static_assert(chunk_stretches * scan_size <= 65536, "a chunk's offsets must fit 16 bits");

// The escapes among a stretch's control characters, where none of them is a selector
// carried in. Within each streak of control characters side by side, escapes and
// selectors alternate from the streak's first byte, so the escapes are the streak's even
// bytes where it starts on an even bit, and its odd ones where it starts on an odd bit.
// Adding a streak's first bit to the streak clears it, which finds the streaks that start
// on an odd bit without a loop.
inline std::uint64_t escapes_among(std::uint64_t controls) {
    constexpr std::uint64_t even_bits = 0x5555555555555555;
    std::uint64_t streak_starts = controls & ~(controls << 1);
    std::uint64_t without_odd_streaks = controls + (streak_starts & ~even_bits);
    // Where a streak is left, its escapes are on even bits; where it was cleared, on odd
    // ones.
    return controls & ~(without_odd_streaks ^ even_bits);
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
    // All ones where the selector of an escape at the last stretch's end is carried in.
    std::uint64_t carried = *selector_first ? ~std::uint64_t{0} : 0;
    std::size_t found = 0;
    for (std::size_t stretch = 0; stretch < stretches; ++stretch) {
        std::uint64_t controls =
            _mm512_cmpeq_epi8_mask(_mm512_loadu_si512(chunk + scan_size * stretch), wanted);
        // A selector carried in shifts the first streak by one, which swaps its escapes
        // and selectors: so the stretch is worked out before the carry is known, and one
        // stretch waits for the last only for the swap.
        std::uint64_t leading_streak = controls & ~(controls + 1);
        std::uint64_t escapes = escapes_among(controls) ^ (leading_streak & carried);
        carried = static_cast<std::uint64_t>(static_cast<std::int64_t>(escapes) >> 63);
        // Escapes stand two bytes apart at least, so a stretch has 32 at most: their
        // offsets, compressed to the low bytes and widened, take one store of 64 bytes,
        // and the count advances by as many as there were. The stretch's own offset, a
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
// compiled for: a copy of known size is made of whole moves, not a call. For the escapes
// that stage two takes with a check at each.
struct whole_copies {
    template <std::size_t size> static void copy(char *to, const char *from) {
        std::memcpy(to, from, size);
    }
};

// The widest store of the indexed path: a 512-bit vector, into the index in stage one and
// into the output buffer in stage two. A store that starts past either's end must land in
// its fence, not beyond it.
constexpr std::size_t widest_store = sizeof(__m512i);
static_assert(fence_size >= widest_store, "a fence must be as wide as the widest store");

// Replacements are stored whole, with one store of this many bytes where no short one is
// longer, else of replacement_pad.
constexpr std::size_t narrow_replacement_store = 16;

// What the stores of bounded_runs count, in registers, added to the merge's counts once a
// chunk: the runs copied in a loop, and the bytes that the far stores' masked store wrote
// in runs of up to 128 bytes.
struct bounded_counts {
    std::size_t runs_looped;
    std::size_t masked_bytes;
};

// How stage two stores a run where the chunk's bound holds. A store of 64 bytes that
// starts at an unaligned place splits two cache lines, so where escapes stand close
// together a run goes out in one store of 32, and where they stand far apart in one of
// 64 and one masked store of the next 64, whose mask is empty for a shorter run. A longer
// run is copied in a loop of such stores. Each reads and stores up to 64 bytes past the
// run's end (all 64 for an empty run).
//
// What a store writes past the run is scratch: the replacement's store after it, and the
// next run's, overwrite it before the output reaches it. So a store too many changes no
// byte that is sent, and all that holds such stores in is the slack, which takes the
// furthest of them. The counts, which the tests hold exactly, show a run looped that
// should not be, or the reverse, and a mask longer or shorter than the run; one store too
// many within a loop shows nowhere, and is harmless for the reason above.
//
// `checked_copy` is the run copy of the check at each escape, in chunks that the bound
// does not allow: runs up to that long are copied whole, longer ones through emit, the
// same bytes either way. It also sets how far into a block the path may scan, which must
// leave room for that copy.
template <indexed_stores stores> struct bounded_runs;

// Within a chunk's bound nothing is written past the output buffer's end, and no store
// reaches more than 64 bytes past what it writes: a run's, or a replacement's of 32.
static_assert(output_slack >= widest_store,
              "the output buffer's slack must take a store's overreach");

template <> struct bounded_runs<close_stores> {
    static constexpr std::size_t at_once = 32;
    static constexpr std::size_t checked_copy = short_run_copy;
    TOLVAK_AVX512_TARGET static void copy(bounded_counts *counts, char *to, const char *from,
                                          std::size_t run) {
        copy_32(to, from);
        if (run > at_once) {
            ++counts->runs_looped;
            for (std::size_t done = at_once; done < run; done += at_once)
                copy_32(to + done, from + done);
        }
    }
    TOLVAK_AVX512_TARGET static void copy_32(char *to, const char *from) {
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(to),
                            _mm256_loadu_si256(reinterpret_cast<const __m256i *>(from)));
    }
};

template <> struct bounded_runs<far_stores> {
    static constexpr std::size_t at_once = 128;
    static constexpr std::size_t checked_copy = long_run_copy;
    TOLVAK_AVX512_TARGET static void copy(bounded_counts *counts, char *to, const char *from,
                                          std::size_t run) {
        constexpr std::size_t half = at_once / 2;
        copy_64(to, from);
        // Bytes 64 to 127 of the run, however many there are: the masked load reads none
        // past it, and the masked store writes none. The count is of the mask's bytes, so
        // that a mask longer than the run shows.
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
            for (std::size_t done = half; done < run; done += half) copy_64(to + done, from + done);
        }
    }
    TOLVAK_AVX512_TARGET static void copy_64(char *to, const char *from) {
        _mm512_storeu_si512(to, _mm512_loadu_si512(from));
    }
};

// Takes the `found` escapes of a chunk whose whole output fits in the output buffer, so
// that no escape is checked for room: each run with bounded_runs, each replacement with
// one store of replacement_store bytes, which the widest short one must fit. Stops before
// an escape whose replacement is not short, and returns how many it took.
template <indexed_stores stores, std::size_t replacement_store>
TOLVAK_AVX512_TARGET std::size_t take_within_bound(merge_state *merge, vector_output *out,
                                                   const char **next, const char *chunk,
                                                   std::size_t found) {
    const escape_table *table = &merge->escapes;
    const std::uint16_t *offsets = merge->index.offsets;
    char *at = out->at;
    const char *from = *next;
    bounded_counts counts = {0, 0};
    std::size_t escape = 0;
    for (; escape < found; ++escape) {
        const char *mark = chunk + offsets[escape];
        std::size_t selector = static_cast<unsigned char>(mark[1]);
        std::size_t size = table->short_size[selector];
        if (__builtin_expect(size > replacement_pad, 0)) break;
        auto run = static_cast<std::size_t>(mark - from);
        bounded_runs<stores>::copy(&counts, at, from, run);
        at += run;
        std::memcpy(at, table->padded_replacement[selector], replacement_store);
        at += size;
        from = mark + 2;
    }
    indexed_counts *indexed = &merge->scanner.counts.indexed;
    indexed->runs_looped[stores] += counts.runs_looped;
    indexed->masked_bytes += counts.masked_bytes;
    out->at = at;
    *next = from;
    return escape;
}

// Takes the escapes of one chunk, found by stage one, whose input ends at chunk_end. Where
// the chunk's output fits in the output buffer whatever its escapes write (its input
// from the run not yet written, and the widest short replacement for each escape), no
// escape is checked for room; past an escape that breaks that bound, and in a chunk that
// does not fit, each is taken with a check.
template <indexed_stores stores>
TOLVAK_AVX512_TARGET exit_status take_chunk(merge_state *merge, vector_output *out,
                                            const char **next, const char *chunk,
                                            const char *chunk_end, std::size_t found) {
    if (found == 0) return status_ok;
    indexed_counts *counts = &merge->scanner.counts.indexed;
    std::size_t widest = merge->escapes.widest_short_size;
    std::size_t bound = static_cast<std::size_t>(chunk_end - *next) + found * widest;
    std::size_t escape = 0;
    if (out->at <= out->full && bound <= static_cast<std::size_t>(out->full - out->at)) {
        ++counts->chunks_within_bound;
        if (widest <= narrow_replacement_store) {
            escape =
                take_within_bound<stores, narrow_replacement_store>(merge, out, next, chunk, found);
        } else {
            ++counts->wide_replacement_chunks;
            escape = take_within_bound<stores, replacement_pad>(merge, out, next, chunk, found);
        }
        if (escape == found) return status_ok;
        ++counts->bounds_stopped;
    }
    ++counts->chunks_checked;
    for (; escape < found; ++escape) {
        if (take_escape<bounded_runs<stores>::checked_copy, whole_copies>(
                merge, out, next, chunk + merge->index.offsets[escape]) != status_ok)
            return status_failed;
    }
    return status_ok;
}

template <indexed_stores stores>
TOLVAK_AVX512_TARGET exit_status scan_chunks(merge_state *merge, const char **run_start,
                                             const char **scanned, const char *end,
                                             std::size_t *escapes) {
    constexpr std::size_t run_copy = bounded_runs<stores>::checked_copy;
    // A copy of its own, which the stores to the output cannot alias, stays in a register.
    const char *next = *run_start;
    if (!has_stretch<run_copy>(next, end)) return status_ok;
    indexed_counts *counts = &merge->scanner.counts.indexed;
    ++counts->blocks[stores];
    const char *const last = last_stretch<run_copy>(end);
    vector_output out = open_output(&merge->output);
    bool selector_first = false;
    const char *chunk = next;
    while (chunk <= last) {
        std::size_t stretches =
            std::min(chunk_stretches, static_cast<std::size_t>(last - chunk) / scan_size + 1);
        counts->selectors_carried += selector_first ? 1 : 0;
        std::size_t found =
            find_escapes(chunk, stretches, merge->control, &selector_first, merge->index.offsets);
        const char *chunk_end = chunk + stretches * scan_size;
        if (take_chunk<stores>(merge, &out, &next, chunk, chunk_end, found) != status_ok)
            return status_failed;
        *escapes += found;
        chunk = chunk_end;
    }
    close_output(&merge->output, out);
    *run_start = next;
    *scanned = next < chunk ? chunk : next;
    return status_ok;
}

} // namespace

// Stage two, for each chunk that stage one indexed.
TOLVAK_AVX512_TARGET exit_status scan_indexed(indexed_stores stores, merge_state *merge,
                                              const char **run_start, const char **scanned,
                                              const char *end, std::size_t *escapes) {
    if (stores == far_stores)
        return scan_chunks<far_stores>(merge, run_start, scanned, end, escapes);
    return scan_chunks<close_stores>(merge, run_start, scanned, end, escapes);
}

#endif
