// The scanners: the plain one, which finds control characters with memchr; the stretch
// loops, which find them a stretch at a time as one mask of vector compares; for each
// block, the choice among the vector paths; and, once a merge, the indexed paths' kernel.
#include "scanners.h"

#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "byte_vector.h"
#include "escape_table.h"
#include "indexed.h"
#include "merge_state.h"
#include "output_buffer.h"
#include "vector_steps.h"

namespace {

// Finds each control character with memchr and copies the runs between: the whole
// merge where there are no vectors, and the last few bytes of a block where there are.
// The run from `next` holds no control character before `scanned`. Adds the escapes it
// took to *escapes.
exit_status scan_plain(merge_state *merge, const char *next, const char *scanned, const char *end,
                       std::size_t *escapes) {
    while (next < end) {
        const char *mark = static_cast<const char *>(
            std::memchr(scanned, merge->control, static_cast<std::size_t>(end - scanned)));
        if (mark == nullptr) {
            emit(&merge->output, next, static_cast<std::size_t>(end - next));
            break;
        }
        emit(&merge->output, next, static_cast<std::size_t>(mark - next));
        if (mark + 1 == end) {
            merge->escape_open = true;
            break;
        }
        ++*escapes;
        if (substitute(&merge->escapes, &merge->output, merge->err_fd,
                       static_cast<unsigned char>(mark[1])) != status_ok)
            return status_failed;
        next = mark + 2;
        scanned = next;
    }
    return status_ok;
}

#if TOLVAK_VECTOR
// Escapes that stand this many bytes apart or more, on average over a block, call for
// the long copy, or the indexed path's wide stores, in the block after it; and escapes
// fewer than one in `rare` bytes, for the long copy, whose stretch loop costs least where
// there are almost none.
constexpr std::size_t far_apart = 32;
constexpr std::size_t rare = 1024;

// Finds every control character of a stretch as one mask of compares, then takes the escapes
// from the mask lowest first, copying runs with the path's copy. Stops where less than a
// stretch and a run's copy are left, with *run_start at the run not yet written and
// *scanned as far as that run is known to hold no control character. Adds the escapes
// it took to *escapes.
template <vector_path path>
exit_status scan_stretches(merge_state *merge, const char **run_start, const char **scanned,
                           const char *end, std::size_t *escapes) {
    static_assert(path == path_short_copy || path == path_long_copy, "a stretch loop's path");
    constexpr std::size_t run_copy = path == path_long_copy ? long_run_copy : short_run_copy;
    // A copy of its own, which the stores to the output cannot alias, stays in a register.
    const char *next = *run_start;
    if (!has_stretch<scan_size, run_copy>(next, end)) return status_ok;
    merge_counts *counts = &merge->scanner.counts;
    ++(path == path_long_copy ? counts->long_copy_blocks : counts->short_copy_blocks);
    const char *const last = last_stretch<scan_size, run_copy>(end);
    std::size_t taken = 0;
    const byte_vector control = splat(merge->control);
    vector_output out = open_output(&merge->output);
    const char *stretch = next;
    for (; stretch <= last; stretch += scan_size) {
        std::uint64_t mask = matches(stretch, control);
        // A selector at the start of the stretch went with the escape before it.
        if (next > stretch) mask &= ~std::uint64_t{0} << match_bits_per_byte;
        while (mask != 0) {
            int at = first_match(mask);
            mask = without_pair(mask, at);
            ++taken;
            if (take_escape<run_copy, vector_copies>(merge, &out, &next, stretch + at) != status_ok)
                return status_failed;
        }
    }
    close_output(&merge->output, out);
    *escapes += taken;
    *run_start = next;
    *scanned = next < stretch ? stretch : next;
    return status_ok;
}

// The vector path that suits the escapes of the block before, or the one a test pinned:
// an indexed path only with a kernel.
vector_path path_for_block(const scanner_state *scanner) {
    const bool indexed =
        scanner->pinned == path_indexed_close || scanner->pinned == path_indexed_far;
    if (scanner->pinned != path_chosen && (!indexed || scanner->kernel != kernel_none))
        return scanner->pinned;
    if (scanner->kernel == kernel_none)
        return scanner->escapes_far_apart ? path_long_copy : path_short_copy;
    if (scanner->escapes_rare) return path_long_copy;
    return scanner->escapes_far_apart ? path_indexed_far : path_indexed_close;
}

#if TOLVAK_INDEXED
// The indexed path with the state's kernel, which runs here; a kernel that this build
// lacks scans nothing, and leaves the block to the plain scanner.
exit_status scan_indexed(indexed_stores stores, merge_state *merge, const char **next,
                         const char **scanned, const char *end, std::size_t *escapes) {
    switch (merge->scanner.kernel) {
#if defined(__x86_64__)
    case kernel_avx512:
        return scan_indexed_avx512(stores, merge, next, scanned, end, escapes);
    case kernel_avx2:
        return scan_indexed_avx2(stores, merge, next, scanned, end, escapes);
#else
    case kernel_neon:
        return scan_indexed_neon(stores, merge, next, scanned, end, escapes);
#endif
    default:
        return status_ok;
    }
}
#endif

exit_status scan_vectors(merge_state *merge, const char **next, const char **scanned,
                         const char *end, std::size_t *escapes) {
    vector_path path = path_for_block(&merge->scanner);
    switch (path) {
    case path_long_copy:
        return scan_stretches<path_long_copy>(merge, next, scanned, end, escapes);
#if TOLVAK_INDEXED
    case path_indexed_close:
        return scan_indexed(close_stores, merge, next, scanned, end, escapes);
    case path_indexed_far:
        return scan_indexed(far_stores, merge, next, scanned, end, escapes);
#endif
    default:
        return scan_stretches<path_short_copy>(merge, next, scanned, end, escapes);
    }
}
#endif

} // namespace

void start_scanners(scanner_state *scanner) {
    scanner->pinned = path_chosen;
    scanner->kernel = best_indexed_kernel();
    scanner->escapes_far_apart = false;
    scanner->escapes_rare = false;
    scanner->counts = {};
}

exit_status scan_block(merge_state *merge, const char *bytes, std::size_t count) {
    const char *next = bytes;
    const char *scanned = bytes;
    const char *end = bytes + count;
    std::size_t escapes = 0;
#if TOLVAK_VECTOR
    if (scan_vectors(merge, &next, &scanned, end, &escapes) != status_ok) return status_failed;
#endif
    if (scan_plain(merge, next, scanned, end, &escapes) != status_ok) return status_failed;
#if TOLVAK_VECTOR
    merge->scanner.escapes_far_apart = escapes * far_apart <= count;
    merge->scanner.escapes_rare = escapes * rare < count;
#endif
    return status_ok;
}

std::size_t blocks_on(const merge_counts &counts, vector_path path) {
    const indexed_counts &indexed = counts.indexed;
    std::size_t on_kernels = 0;
    switch (path) {
    case path_short_copy:
        return counts.short_copy_blocks;
    case path_long_copy:
        return counts.long_copy_blocks;
    case path_indexed_close:
    case path_indexed_far:
        for (const auto &kernel : indexed.blocks)
            on_kernels += kernel[path == path_indexed_far ? far_stores : close_stores];
        return on_kernels;
    default:
        return 0;
    }
}

bool indexed_kernel_runs_here(indexed_kernel kernel) {
    switch (kernel) {
#if TOLVAK_INDEXED && defined(__x86_64__)
    case kernel_avx512:
        return avx512_kernel_runs_here();
    case kernel_avx2:
        return avx2_kernel_runs_here();
#elif TOLVAK_INDEXED
    case kernel_neon:
        return true;
#endif
    default:
        return false;
    }
}

// A benchmark's build may cap the kernels that the program takes (CMakeLists.txt):
// kernel_avx2 leaves out AVX-512, kernel_none every kernel.
#ifndef TOLVAK_HIGHEST_KERNEL
#define TOLVAK_HIGHEST_KERNEL kernel_neon
#endif

indexed_kernel best_kernel_among(bool (*runs_here)(indexed_kernel)) {
    for (indexed_kernel kernel : {kernel_avx512, kernel_avx2, kernel_neon})
        if (kernel <= TOLVAK_HIGHEST_KERNEL && runs_here(kernel)) return kernel;
    return kernel_none;
}

indexed_kernel best_indexed_kernel() { return best_kernel_among(indexed_kernel_runs_here); }

const char *scanner_name() {
    switch (best_indexed_kernel()) {
    case kernel_avx512:
        return "SSE2 and AVX-512 VBMI2";
    case kernel_avx2:
        return "SSE2 and AVX2";
    case kernel_neon:
        return "NEON";
    default:
#if TOLVAK_VECTOR && defined(__SSE2__)
        return "SSE2";
#elif TOLVAK_VECTOR
        return "NEON";
#else
        return "plain";
#endif
    }
}
