// Taking found escapes one by one into the output block: the step that every vector
// path shares, whether it found the escapes a stretch or a chunk at a time.
#ifndef TOLVAK_ESCAPE_WALK_H
#define TOLVAK_ESCAPE_WALK_H

#include <cstddef>

#include "byte_vector.h"
#include "escape_table.h"
#include "merge_state.h"
#include "output_block.h"

#if TOLVAK_VECTOR

// Where a vector path writes: `at` runs ahead of merge->out_used, which is brought up to
// date before anything else writes to the block.
struct vector_output {
    char *start;
    char *full; // the slack takes what goes past
    char *at;
};

inline vector_output open_output(merge_state *merge) {
    return {merge->out_bytes, merge->out_bytes + merge_output_size,
            merge->out_bytes + merge->out_used};
}

inline void close_output(merge_state *merge, const vector_output &out) {
    merge->out_used = static_cast<std::size_t>(out.at - out.start);
}

// Copies `size` bytes with the baseline's vectors.
struct vector_copies {
    template <std::size_t size> static void copy(char *to, const char *from) {
        for (std::size_t part = 0; part < size; part += vector_size)
            store_vector(to + part, load_vector(from + part));
    }
};

// A vector path takes whole stretches up to the one this returns, which leaves room
// for a run's copy from the last stretch's last byte, and for the selector after that
// byte; the plain scanner takes what is left.
template <std::size_t run_copy> const char *last_stretch(const char *end) {
    return end - scan_size - run_copy - 1;
}

// Whether a vector path has a whole stretch to take from `next`.
template <std::size_t run_copy> bool has_stretch(const char *next, const char *end) {
    return end - next >= static_cast<std::ptrdiff_t>(scan_size + run_copy + 1);
}

// Takes the escape at `mark`, the run before it starting at *next: a run of up to
// run_copy bytes and a short replacement cost a few whole stores, and longer runs go out
// through emit, so input without escapes is written without a copy. status_failed when
// the selector names an argument it cannot write.
template <std::size_t run_copy, class copies>
__attribute__((always_inline)) inline exit_status
take_escape(merge_state *merge, vector_output *out, const char **next, const char *mark) {
    auto run = static_cast<std::size_t>(mark - *next);
    if (__builtin_expect(out->at >= out->full, 0)) {
        ++merge->counts.output_full_in_scan;
        close_output(merge, *out);
        send_block(merge);
        out->at = out->start;
    }
    if (__builtin_expect(run <= run_copy, 1)) {
        copies::template copy<run_copy>(out->at, *next);
        out->at += run;
    } else {
        close_output(merge, *out);
        emit(merge, *next, run);
        out->at = out->start + merge->out_used;
    }
    std::size_t selector = static_cast<unsigned char>(mark[1]);
    *next = mark + 2;
    std::size_t short_size = merge->short_size[selector];
    if (__builtin_expect(short_size <= replacement_pad, 1)) {
        copies::template copy<replacement_pad>(out->at, merge->padded_replacement[selector]);
        out->at += short_size;
        return status_ok;
    }
    close_output(merge, *out);
    if (substitute(merge, static_cast<unsigned char>(selector)) != status_ok) return status_failed;
    out->at = out->start + merge->out_used;
    return status_ok;
}

#endif

#endif
