// The steps that every indexed path shares: which of a stretch's control characters are
// escapes, the chain that writes their offsets one by one where a kernel has no
// compress, and stage two, which takes a chunk's escapes from the index in one loop whose
// end the processor mispredicts once a chunk rather than once a stretch. The steps are
// members of a template on the kernel, which brings its compares, its copies and its
// stores for runs.
//
// Each kernel's file includes this in an unnamed namespace, and the x86 kernels inside
// the target region that they are compiled in, once they have included every header
// below: each file's steps are its own functions, compiled for its instructions, which
// the linker never takes for another kernel's.
#ifndef TOLVAK_INDEXED_STEPS_H
#define TOLVAK_INDEXED_STEPS_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "escape_table.h"
#include "fences.h"
#include "merge_state.h"
#include "output_buffer.h"
#include "scan_state.h"
#include "vector_steps.h"

// An escape's place in the index is its offset from the start of its chunk.
static_assert(chunk_size <= 65536, "a chunk's offsets must fit 16 bits");

// What the stores of a run count, in registers, added to the merge's counts once a chunk:
// the runs copied in a loop, and the bytes that a masked store wrote.
struct run_counts {
    std::size_t runs_looped;
    std::size_t masked_bytes;
};

// The run copy of the check at each escape, in chunks that the bound does not allow: runs
// up to that long are copied whole, longer ones through emit, the same bytes either way.
// It also sets how far into a block the path may scan, which must leave room for that
// copy.
template <indexed_stores stores>
constexpr std::size_t checked_copy = stores == far_stores ? long_run_copy : short_run_copy;

template <class kernel> struct indexed_steps {
    // Replacements are copied whole, with one copy of this many bytes where no short one
    // is longer, else of replacement_pad: the kernel's copy, one store, or two of 16 bytes
    // on NEON for 32.
    static constexpr std::size_t narrow_replacement_store = 16;

    // The escapes among a stretch's control characters. Within each streak of control
    // characters side by side, escapes and selectors alternate from the streak's first
    // byte, so the escapes are the streak's even bytes where it starts on an even bit, and
    // its odd ones where it starts on an odd bit. Adding a streak's first bit to the streak
    // clears it, which finds the streaks that start on an odd bit without a loop. *carried
    // is all ones where the selector of an escape at the last stretch's end comes first,
    // and on return says whether the next stretch's first byte is such a selector.
    static std::uint64_t escapes_of(std::uint64_t controls, std::uint64_t *carried) {
        constexpr std::uint64_t even_bits = 0x5555555555555555;
        std::uint64_t streak_starts = controls & ~(controls << 1);
        std::uint64_t without_odd_streaks = controls + (streak_starts & ~even_bits);
        // Where a streak is left, its escapes are on even bits; where it was cleared, on
        // odd ones.
        std::uint64_t escapes = controls & ~(without_odd_streaks ^ even_bits);
        // A selector carried in shifts the first streak by one, which swaps its escapes
        // and selectors: so the stretch is worked out before the carry is known, and one
        // stretch waits for the last only for the swap.
        std::uint64_t leading_streak = controls & ~(controls + 1);
        escapes ^= leading_streak & *carried;
        *carried = std::uint64_t{0} - (escapes >> 63);
        return escapes;
    }

    // The offsets that stage one writes one by one for every stretch, whatever it holds,
    // a fixed count that -O3 unrolls into code with no branch (at -O2 it stays a loop):
    // about as many as a stretch holds where escapes stand close together,
    // and fewer where they stand far apart. A stretch with more takes a loop for the rest.
    template <indexed_stores stores>
    static constexpr std::size_t fixed_offsets = stores == far_stores ? 4 : 8;

    // Stage one for a kernel that takes a stretch's escapes one by one, lowest first (AVX2
    // and NEON, which have no compress), with the AVX-512 kernel's contract: writes each
    // escape's offset from `chunk` to `offsets`, and, where a stretch holds fewer than
    // fixed_offsets, places up to that many past the last, whose values nothing reads,
    // within the 32 of each stretch; counts in *past_fixed the stretches that held more.
    // The kernel brings a `control_finder`, made from the control character, whose
    // `controls` gives a stretch's mask of control characters, and `lowest`, where the
    // lowest escape of a mask stands, 64 for none.
    template <indexed_stores stores>
    static std::size_t find_offsets_one_by_one(const char *chunk, std::size_t stretches,
                                               unsigned char control, bool *selector_first,
                                               std::uint16_t *offsets, std::size_t *past_fixed) {
        constexpr std::size_t fixed = fixed_offsets<stores>;
        const typename kernel::control_finder finder(control);
        std::uint64_t carried = *selector_first ? ~std::uint64_t{0} : 0;
        std::size_t found = 0;
        for (std::size_t stretch = 0; stretch < stretches; ++stretch) {
            std::uint64_t escapes =
                escapes_of(finder.controls(chunk + indexed_stretch_size * stretch), &carried);
            auto count = static_cast<std::size_t>(__builtin_popcountll(escapes));
            const auto base = static_cast<std::uint16_t>(indexed_stretch_size * stretch);
            std::uint16_t *to = offsets + found;
            for (std::size_t place = 0; place < fixed; ++place) {
                to[place] = static_cast<std::uint16_t>(base + kernel::lowest(escapes));
                escapes &= escapes - 1;
            }
            if (__builtin_expect(count > fixed, 0)) {
                ++*past_fixed;
                for (std::size_t place = fixed; escapes != 0; ++place) {
                    to[place] = static_cast<std::uint16_t>(base + kernel::lowest(escapes));
                    escapes &= escapes - 1;
                }
            }
            found += count;
        }
        *selector_first = carried != 0;
        return found;
    }

    // Copies `size` bytes with the kernel's own vector stores, as wide as it has: a copy
    // of known size by memcpy would be made of 16-byte moves. For the escapes that stage
    // two takes with a check at each.
    struct whole_copies {
        template <std::size_t size> static void copy(char *to, const char *from) {
            kernel::template copy<size>(to, from);
        }
    };

    // Copies a longer argument, of more than replacement_pad bytes, with the kernel's
    // stores and no call: pieces from its start, and one that ends at its end, over what
    // the last before it wrote, so that nothing past it is read or written.
    static void copy_in_pieces(char *to, const char *from, std::size_t size) {
        static_assert(replacement_pad == 32, "a longer argument takes two 32-byte copies at least");
        if (size <= 64) {
            kernel::template copy<32>(to, from);
            kernel::template copy<32>(to + size - 32, from + size - 32);
            return;
        }
        if (size <= 128) {
            kernel::template copy<64>(to, from);
            kernel::template copy<64>(to + size - 64, from + size - 64);
            return;
        }
        for (std::size_t done = 0; done + 128 < size; done += 128)
            kernel::template copy<128>(to + done, from + done);
        kernel::template copy<128>(to + size - 128, from + size - 128);
    }

    // Runs stored whole, `at_once` bytes with one copy, and longer ones in a loop of such
    // copies (every kernel's close stores, and AVX2's and NEON's far ones): up to at_once bytes
    // past the run's end (all of them for an empty run).
    template <std::size_t at_once> struct whole_runs {
        static_assert(output_slack >= at_once, "the output buffer's slack must take a run's copy");
        static void copy(run_counts *counts, char *to, const char *from, std::size_t run) {
            kernel::template copy<at_once>(to, from);
            if (run > at_once) {
                ++counts->runs_looped;
                for (std::size_t done = at_once; done < run; done += at_once)
                    kernel::template copy<at_once>(to + done, from + done);
            }
        }
    };

    // Takes the `found` escapes of a chunk whose whole output fits in the output buffer,
    // so that no escape is checked for room: each run with the kernel's runs, each short
    // replacement with one copy of replacement_store bytes, which the widest short one
    // must fit. What a store writes past the run or the replacement is scratch: the next
    // store overwrites it before the output reaches it, and the slack takes the furthest.
    // A longer argument is copied whole while `spare`, the room beyond the bound, takes
    // what it writes past the widest short replacement, which the bound counted for it.
    // Stops before an escape whose argument is missing or cannot be written, or does not
    // fit, and returns how many it took.
    template <indexed_stores stores, std::size_t replacement_store>
    static std::size_t take_within_bound(merge_state *merge, vector_output *out, const char **next,
                                         const char *chunk, std::size_t found, std::size_t spare) {
        using runs = typename kernel::template runs<stores>;
        const escape_table *table = &merge->escapes;
        const std::size_t widest = table->widest_short_size;
        const std::uint16_t *offsets = merge->index.offsets;
        char *at = out->at;
        const char *from = *next;
        run_counts counts = {0, 0};
        std::size_t long_taken = 0;
        std::size_t escape = 0;
        for (; escape < found; ++escape) {
            const char *mark = chunk + offsets[escape];
            std::size_t selector = static_cast<unsigned char>(mark[1]);
            std::size_t size = table->short_size[selector];
            auto run = static_cast<std::size_t>(mark - from);
            if (__builtin_expect(size > replacement_pad, 0)) {
                if (table->kind[selector] != long_replacement) break;
                size = table->replacement_size[selector];
                if (size > spare + widest) break;
                spare -= size - widest;
                ++long_taken;
                runs::copy(&counts, at, from, run);
                at += run;
                kernel::copy_long(at, table->replacement[selector], size);
            } else {
                runs::copy(&counts, at, from, run);
                at += run;
                kernel::template copy<replacement_store>(at, table->padded_replacement[selector]);
            }
            at += size;
            from = mark + 2;
        }
        indexed_counts *indexed = &merge->scanner.counts.indexed;
        indexed->runs_looped[stores] += counts.runs_looped;
        indexed->masked_bytes += counts.masked_bytes;
        indexed->long_replacements_within_bound += long_taken;
        out->at = at;
        *next = from;
        return escape;
    }

    // Takes the escapes of one chunk, found by stage one, whose input ends at chunk_end.
    // Where the chunk's output fits in the output buffer whatever its escapes write (its
    // input from the run not yet written, and the widest short replacement for each
    // escape), no escape is checked for room; past an escape that the loop stops at, and
    // in a chunk that does not fit, each is taken with a check.
    template <indexed_stores stores>
    static exit_status take_chunk(merge_state *merge, vector_output *out, const char **next,
                                  const char *chunk, const char *chunk_end, std::size_t found) {
        if (found == 0) return status_ok;
        indexed_counts *counts = &merge->scanner.counts.indexed;
        std::size_t widest = merge->escapes.widest_short_size;
        std::size_t bound = static_cast<std::size_t>(chunk_end - *next) + found * widest;
        std::size_t escape = 0;
        if (out->at <= out->full && bound <= static_cast<std::size_t>(out->full - out->at)) {
            std::size_t spare = static_cast<std::size_t>(out->full - out->at) - bound;
            ++counts->chunks_within_bound;
            if (widest <= narrow_replacement_store) {
                escape = take_within_bound<stores, narrow_replacement_store>(merge, out, next,
                                                                             chunk, found, spare);
            } else {
                ++counts->wide_replacement_chunks;
                escape = take_within_bound<stores, replacement_pad>(merge, out, next, chunk, found,
                                                                    spare);
            }
            if (escape == found) return status_ok;
            ++counts->bounds_stopped;
        }
        ++counts->chunks_checked;
        for (; escape < found; ++escape) {
            if (take_escape<checked_copy<stores>, whole_copies>(
                    merge, out, next, chunk + merge->index.offsets[escape]) != status_ok)
                return status_failed;
        }
        return status_ok;
    }

    // Stage one and stage two for each chunk of the block, up to where the last whole
    // stretch leaves room for a run's checked copy.
    template <indexed_stores stores>
    static exit_status scan_chunks(merge_state *merge, const char **run_start, const char **scanned,
                                   const char *end, std::size_t *escapes) {
        constexpr std::size_t run_copy = checked_copy<stores>;
        // A copy of its own, which the stores to the output cannot alias, stays in a
        // register.
        const char *next = *run_start;
        if (!has_stretch<indexed_stretch_size, run_copy>(next, end)) return status_ok;
        indexed_counts *counts = &merge->scanner.counts.indexed;
        ++counts->blocks[kernel::name][stores];
        const char *const last = last_stretch<indexed_stretch_size, run_copy>(end);
        vector_output out = open_output(&merge->output);
        bool selector_first = false;
        std::size_t past_fixed = 0;
        const char *chunk = next;
        while (chunk <= last) {
            std::size_t stretches = std::min(
                chunk_stretches, static_cast<std::size_t>(last - chunk) / indexed_stretch_size + 1);
            counts->selectors_carried += selector_first ? 1 : 0;
            std::size_t found = kernel::template find_escapes<stores>(
                chunk, stretches, merge->control, &selector_first, merge->index.offsets,
                &past_fixed);
            const char *chunk_end = chunk + stretches * indexed_stretch_size;
            if (take_chunk<stores>(merge, &out, &next, chunk, chunk_end, found) != status_ok)
                return status_failed;
            *escapes += found;
            chunk = chunk_end;
        }
        counts->stretches_past_fixed += past_fixed;
        close_output(&merge->output, out);
        *run_start = next;
        *scanned = next < chunk ? chunk : next;
        return status_ok;
    }
};

#endif
