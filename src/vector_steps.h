// The steps that every vector path shares, whether it finds the escapes a stretch or a
// chunk at a time: how far into a block it may scan, and taking one found escape into
// the output buffer.
#ifndef TOLVAK_VECTOR_STEPS_H
#define TOLVAK_VECTOR_STEPS_H

#include <cstddef>

#include "byte_vector.h"
#include "escape_table.h"
#include "fences.h"
#include "merge_state.h"
#include "output_buffer.h"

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
    char *full; // the slack takes what goes past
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
        for (std::size_t part = 0; part < size; part += vector_size)
            store_vector(to + part, load_vector(from + part));
    }
};

// A vector path scans whole stretches of `stretch` bytes up to the one this returns,
// which leaves room for a run's copy from the last stretch's last byte (that copy takes
// in the selector after it) with two bytes to spare; the plain scanner takes what is left.
template <std::size_t stretch, std::size_t run_copy> const char *last_stretch(const char *end) {
    return end - stretch - run_copy - 1;
}

// Whether a vector path has a whole stretch to scan from `next`.
template <std::size_t stretch, std::size_t run_copy>
bool has_stretch(const char *next, const char *end) {
    return end - next >= static_cast<std::ptrdiff_t>(stretch + run_copy + 1);
}

// Takes the escape at `mark`, the run before it starting at *next: a run of up to
// run_copy bytes and a short replacement cost a few whole stores, and longer runs go out
// through emit, which sends a run of half an output buffer or more as it is, without a
// copy. status_failed when the selector names an argument it cannot write.
template <std::size_t run_copy, class copies>
__attribute__((always_inline)) inline exit_status
take_escape(merge_state *merge, vector_output *out, const char **next, const char *mark) {
    output_buffer *buffer = &merge->output;
    auto run = static_cast<std::size_t>(mark - *next);
    if (__builtin_expect(out->at >= out->full, 0)) {
        ++merge->scanner.counts.output_full_in_scan;
        close_output(buffer, *out);
        send_buffered(buffer);
        out->at = out->start;
    }
    if (__builtin_expect(run <= run_copy, 1)) {
        copies::template copy<run_copy>(out->at, *next);
        out->at += run;
    } else {
        close_output(buffer, *out);
        emit(buffer, *next, run);
        out->at = out->start + buffer->used;
    }
    std::size_t selector = static_cast<unsigned char>(mark[1]);
    *next = mark + 2;
    const escape_table *table = &merge->escapes;
    std::size_t short_size = table->short_size[selector];
    if (__builtin_expect(short_size <= replacement_pad, 1)) {
        copies::template copy<replacement_pad>(out->at, table->padded_replacement[selector]);
        out->at += short_size;
        return status_ok;
    }
    close_output(buffer, *out);
    if (substitute(table, buffer, merge->err_fd, static_cast<unsigned char>(selector)) != status_ok)
        return status_failed;
    out->at = out->start + buffer->used;
    return status_ok;
}

#endif

#endif
