// The steps that every vector path shares, whether it finds the escapes a stretch or a
// chunk at a time: how far into a block it may scan, and taking one found escape into
// the output buffer.
#ifndef TOLVAK_VECTOR_STEPS_H
#define TOLVAK_VECTOR_STEPS_H

// Shared code, for the baseline's instructions: never first included in a kernel's region.
#ifdef TOLVAK_IN_TARGET_REGION
#error "a shared header is included inside a kernel's target region"
#endif

#include <cstddef>

#include "byte_vector.h"
#include "escape_table.h"
#include "fences.h"
#include "output_buffer.h"
#include "scanners.h"

#if TOLVAK_VECTOR

// The vector paths copy a run of up to this many bytes with whole stores, and the bytes
// past the run are overwritten by what follows it: the short copy where escapes stand
// close together, the long one, which stores more but decides less often, where they
// stand far apart.
constexpr std::size_t short_run_copy = 64;
constexpr std::size_t long_run_copy = 128;

// A vector path copies a run from below the output buffer's end, storing up to
// long_run_copy bytes, so it reaches long_run_copy - 1 bytes past the end; a short
// replacement then stores replacement_pad more. The buffer is sent before anything else
// is stored past it. The slack is no larger, so that a store from the buffer's end itself
// reaches the fence.
static_assert(output_slack == long_run_copy - 1 + replacement_pad,
              "the output buffer's slack must take a run's copy and a short replacement, "
              "and no more");
static_assert(fence_size >= vector_size, "a fence must be as wide as the widest store");

// Where a vector path writes: `at` runs ahead of the buffer's `used`, which is brought up
// to date before anything else writes to the buffer.
struct vector_output {
    char *start;
    char *end; // of the buffer; its slack takes what a store writes past it
    char *at;
};

inline vector_output open_output(output_buffer *out) {
    return {out->bytes, out->bytes + output_buffer_size, out->bytes + out->used};
}

inline void close_output(output_buffer *out, const vector_output &vector) {
    out->used = static_cast<std::size_t>(vector.at - vector.start);
}

// Copies `size` bytes with the baseline's vectors.
struct vector_copies {
    template <std::size_t size> static void copy(char *to, const char *from) {
        store_vector(to, load_vector(from));
        if constexpr (size > vector_size)
            copy<size - vector_size>(to + vector_size, from + vector_size);
    }
};

// Where a vector path stops, having scanned up to `scanned_to`: brings the output buffer and
// the cursor up to date.
inline void finish_scan(output_buffer *buffer, const vector_output &out, scan_cursor *cursor,
                        const char *run_start, const char *scanned_to, std::size_t taken) {
    close_output(buffer, out);
    cursor->taken += taken;
    cursor->run_start = run_start;
    cursor->scanned = run_start < scanned_to ? scanned_to : run_start;
}

// A vector path scans whole stretches of `stretch` bytes up to the one this returns,
// which leaves room for a run's copy from the last stretch's last byte (that copy takes
// in the selector after it) with two bytes to spare; the plain scanner takes what is left.
template <std::size_t stretch, std::size_t run_copy> const char *last_stretch(const char *end) {
    return end - stretch - run_copy - 1;
}

// Whether a vector path has a whole stretch to scan from `run_start`.
template <std::size_t stretch, std::size_t run_copy>
bool has_stretch(const char *run_start, const char *end) {
    return end - run_start >= static_cast<std::ptrdiff_t>(stretch + run_copy + 1);
}

// Takes the escape at `mark`, the run before it starting at *run_start: a run of up to
// run_copy bytes and a short replacement cost a few whole stores, and longer runs go out
// through emit, which sends a run of half an output buffer or more as it is, without a
// copy. Ends as scan_block does: scan_whole, or the selector it stopped at.
template <std::size_t run_copy, class copies>
__attribute__((always_inline)) inline int take_escape(const scan_parts &parts, vector_output *out,
                                                      const char **run_start, const char *mark) {
    output_buffer *buffer = parts.output;
    auto run = static_cast<std::size_t>(mark - *run_start);
    if (__builtin_expect(out->at >= out->end, 0)) {
        ++parts.counts->output_full_in_scan;
        close_output(buffer, *out);
        send_buffered(buffer);
        out->at = out->start;
    }
    if (__builtin_expect(run <= run_copy, 1)) {
        copies::template copy<run_copy>(out->at, *run_start);
        out->at += run;
    } else {
        close_output(buffer, *out);
        emit(buffer, *run_start, run);
        out->at = out->start + buffer->used;
    }
    auto selector = static_cast<unsigned char>(mark[1]);
    *run_start = mark + 2;
    const escape_table *table = parts.table;
    std::size_t short_size = table->short_size[selector];
    if (__builtin_expect(short_size <= replacement_pad, 1)) {
        copies::template copy<replacement_pad>(out->at, table->padded_replacement[selector]);
        out->at += short_size;
        return scan_whole;
    }
    close_output(buffer, *out);
    if (!substitute(table, buffer, selector)) return selector;
    out->at = out->start + buffer->used;
    return scan_whole;
}

#endif

#endif
