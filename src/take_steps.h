// Stage two of the indexed paths, as every kernel shares it: takes a chunk's escapes from
// the index in one loop, whose end the processor mispredicts once a chunk rather than
// once a stretch; and the scan of a block that runs both stages, every kernel's entry.
//
// What a kernel brings to stage two:
//   widest_store                   its widest store, in bytes: 16, 32 or 64;
//   move<width>(to, from)          one load and one store of 16 bytes, or of 32 or 64 up
//                                  to widest_store;
//   copy_long(to, from, size)      an argument longer than replacement_pad;
//   runs<stores>::copy(counts, to, from, run)
//                                  a run, with whatever its stores write past the run's
//                                  end within output_slack, counted in *counts.
//
// Included as find_steps.h is, after it, and on the same terms.
#ifndef TOLVAK_TAKE_STEPS_H
#define TOLVAK_TAKE_STEPS_H

#if !defined(TOLVAK_FIND_STEPS_H) || !defined(TOLVAK_VECTOR_STEPS_H)
#error "include vector_steps.h before the kernel's target region, and find_steps.h within it"
#endif

// What the stores of a run count, in registers, added to the merge's counts once a chunk:
// the runs copied in a loop, and the bytes that a masked store wrote in runs it did not
// loop.
struct run_counts {
    std::size_t runs_looped;
    std::size_t masked_bytes;
};

// The width of the run copy of the check at each escape, in chunks that the bound does
// not allow: runs up to that long are copied whole, longer ones through emit, the same
// bytes either way. It also sets how far into a block the path may scan, which must leave
// room for that copy.
template <indexed_stores stores>
constexpr std::size_t checked_run_copy = stores == far_stores ? long_run_copy : short_run_copy;

// Copies `size` bytes, a multiple of 16, with the kernel's widest stores, then narrower
// ones for what is left. A store that starts past a buffer's end must land in its fence,
// not beyond it; and within a chunk's bound a store may reach past the output buffer's
// end, into its slack.
template <class kernel, std::size_t size> void copy_whole(char *to, const char *from) {
    static_assert(size % 16 == 0, "whole 16-byte stores");
    static_assert(fence_size >= kernel::widest_store,
                  "a fence must be as wide as the widest store");
    static_assert(output_slack >= kernel::widest_store,
                  "the output buffer's slack must take a store's overreach");
    constexpr std::size_t widest = kernel::widest_store;
    constexpr std::size_t width = widest <= size ? widest : widest / 2 <= size ? widest / 2 : 16;
    if constexpr (size > 0) {
        kernel::template move<width>(to, from);
        copy_whole<kernel, size - width>(to + width, from + width);
    }
}

// Copies `size` bytes with the kernel's own vector stores, as wide as it has, for the
// escapes that stage two takes with a check at each: a copy of known size by memcpy
// would be made of 16-byte moves.
template <class kernel> struct whole_copies {
    template <std::size_t size> static void copy(char *to, const char *from) {
        copy_whole<kernel, size>(to, from);
    }
};

// Copies a longer argument, of more than replacement_pad bytes, with the kernel's stores
// and no call: pieces from its start, and one that ends at its end, over what the last
// before it wrote, so that nothing past it is read or written.
template <class kernel> void copy_in_pieces(char *to, const char *from, std::size_t size) {
    static_assert(replacement_pad == 32, "a longer argument takes two 32-byte copies at least");
    if (size <= 64) {
        copy_whole<kernel, 32>(to, from);
        copy_whole<kernel, 32>(to + size - 32, from + size - 32);
        return;
    }
    if (size <= 128) {
        copy_whole<kernel, 64>(to, from);
        copy_whole<kernel, 64>(to + size - 64, from + size - 64);
        return;
    }
    for (std::size_t done = 0; done + 128 < size; done += 128)
        copy_whole<kernel, 128>(to + done, from + done);
    copy_whole<kernel, 128>(to + size - 128, from + size - 128);
}

// Runs stored whole, `at_once` bytes with one copy, and longer ones in a loop of such
// copies: up to at_once bytes past the run's end (all of them for an empty run).
template <class kernel, std::size_t at_once> struct whole_runs {
    static_assert(output_slack >= at_once, "the output buffer's slack must take a run's copy");
    static void copy(run_counts *counts, char *to, const char *from, std::size_t run) {
        copy_whole<kernel, at_once>(to, from);
        if (run > at_once) {
            ++counts->runs_looped;
            for (std::size_t done = at_once; done < run; done += at_once)
                copy_whole<kernel, at_once>(to + done, from + done);
        }
    }
};

// Takes the `found` escapes of a chunk whose whole output fits in the output buffer, so
// that no escape is checked for room: each run with the kernel's runs, each short
// replacement with one copy of replacement_store bytes, which the widest short one must
// fit. What a store writes past the run or the replacement is scratch: the next store
// overwrites it before the output reaches it, and the slack takes the furthest. A longer
// argument is copied whole while `spare`, the room beyond the bound, takes what it writes
// past the widest short replacement, which the bound counted for it. Stops before an
// escape whose argument is missing or cannot be written, or does not fit, and returns how
// many it took.
template <class kernel, indexed_stores stores, std::size_t replacement_store>
std::size_t take_within_bound(const scan_parts &parts, vector_output *out, const char **run_start,
                              const char *chunk, std::size_t found, std::size_t spare) {
    using runs = typename kernel::template runs<stores>;
    const escape_table *table = parts.table;
    const std::size_t widest = table->widest_short_size;
    const std::uint16_t *offsets = parts.offsets;
    char *at = out->at;
    const char *from = *run_start;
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
            copy_whole<kernel, replacement_store>(at, table->padded_replacement[selector]);
        }
        at += size;
        from = mark + 2;
    }
    indexed_counts *indexed = &parts.counts->indexed;
    indexed->runs_looped[stores] += counts.runs_looped;
    indexed->masked_bytes += counts.masked_bytes;
    indexed->long_replacements_within_bound += long_taken;
    out->at = at;
    *run_start = from;
    return escape;
}

// Takes the escapes of one chunk, found by stage one, whose input ends at chunk_end.
// Where the chunk's output fits in the output buffer whatever its escapes write (its
// input from the run not yet written, and the widest short replacement for each escape),
// no escape is checked for room; past an escape that the loop stops at, and in a chunk
// that does not fit, each is taken with a check.
template <class kernel, indexed_stores stores>
int take_chunk(const scan_parts &parts, vector_output *out, const char **run_start,
               const char *chunk, const char *chunk_end, std::size_t found) {
    // Replacements are copied whole, with one copy of this many bytes where no short one
    // is longer, else of replacement_pad.
    constexpr std::size_t narrow_replacement_store = 16;
    if (found == 0) return scan_whole;
    indexed_counts *counts = &parts.counts->indexed;
    std::size_t widest = parts.table->widest_short_size;
    std::size_t bound = static_cast<std::size_t>(chunk_end - *run_start) + found * widest;
    std::size_t escape = 0;
    if (out->at <= out->end && bound <= static_cast<std::size_t>(out->end - out->at)) {
        std::size_t spare = static_cast<std::size_t>(out->end - out->at) - bound;
        ++counts->chunks_within_bound;
        if (widest <= narrow_replacement_store) {
            escape = take_within_bound<kernel, stores, narrow_replacement_store>(
                parts, out, run_start, chunk, found, spare);
        } else {
            ++counts->wide_replacement_chunks;
            escape = take_within_bound<kernel, stores, replacement_pad>(parts, out, run_start,
                                                                        chunk, found, spare);
        }
        if (escape == found) return scan_whole;
        ++counts->bounds_stopped;
    }
    ++counts->chunks_checked;
    for (; escape < found; ++escape) {
        int stop = take_escape<checked_run_copy<stores>, whole_copies<kernel>>(
            parts, out, run_start, chunk + parts.offsets[escape]);
        if (stop != scan_whole) return stop;
    }
    return scan_whole;
}

// Stage one and stage two for each chunk of the block, up to where the last whole
// stretch leaves room for a run's checked copy.
template <class kernel, indexed_stores stores>
int scan_chunks(const scan_parts &parts, scan_cursor *cursor, const char *end) {
    constexpr std::size_t run_copy = checked_run_copy<stores>;
    // A copy of its own, which the stores to the output cannot alias, stays in a register.
    const char *run_start = cursor->run_start;
    if (!has_stretch<indexed_stretch_size, run_copy>(run_start, end)) return scan_whole;
    indexed_counts *counts = &parts.counts->indexed;
    ++counts->blocks[stores];
    const char *const last = last_stretch<indexed_stretch_size, run_copy>(end);
    vector_output out = open_output(parts.output);
    bool selector_first = false;
    std::size_t past_fixed = 0;
    std::size_t taken = 0;
    const char *chunk = run_start;
    while (chunk <= last) {
        std::size_t left = static_cast<std::size_t>(last - chunk) / indexed_stretch_size + 1;
        std::size_t stretches = left < chunk_stretches ? left : chunk_stretches;
        counts->selectors_carried += selector_first ? 1 : 0;
        std::size_t found = find_escapes<kernel, stores>(
            chunk, stretches, parts.control, &selector_first, parts.offsets, &past_fixed);
        const char *chunk_end = chunk + stretches * indexed_stretch_size;
        int stop = take_chunk<kernel, stores>(parts, &out, &run_start, chunk, chunk_end, found);
        if (stop != scan_whole) return stop;
        taken += found;
        chunk = chunk_end;
    }
    counts->stretches_past_fixed += past_fixed;
    finish_scan(parts.output, out, cursor, run_start, chunk, taken);
    return scan_whole;
}

// Every kernel's entry, its row's scan (kernels.h).
template <class kernel>
int scan_indexed(indexed_stores stores, const scan_parts &parts, scan_cursor *cursor,
                 const char *end) {
    if (stores == far_stores) return scan_chunks<kernel, far_stores>(parts, cursor, end);
    return scan_chunks<kernel, close_stores>(parts, cursor, end);
}

#endif
