// The scanners: the plain one, which finds control characters with memchr; the stretch
// loops, which find them a stretch at a time as one mask of vector compares; and, for
// each block, the choice among the vector paths, the indexed ones with the merge's kernel.
#include "scanners.h"

#include <cstdint>
#include <cstring>

#include "byte_vector.h"
#include "escape_table.h"
#include "kernels.h"
#include "output_buffer.h"
#include "vector_steps.h"

namespace {

// Finds each control character with memchr and copies the runs between: the whole
// merge where there are no vectors, and the last few bytes of a block where there are.
int scan_plain(const scan_parts &parts, scan_cursor *cursor, const char *end) {
    const char *run_start = cursor->run_start;
    const char *scanned = cursor->scanned;
    while (run_start < end) {
        const char *mark = static_cast<const char *>(
            std::memchr(scanned, parts.control, static_cast<std::size_t>(end - scanned)));
        if (mark == nullptr) {
            emit(parts.output, run_start, static_cast<std::size_t>(end - run_start));
            break;
        }
        emit(parts.output, run_start, static_cast<std::size_t>(mark - run_start));
        if (mark + 1 == end) return scan_open;
        ++cursor->taken;
        auto selector = static_cast<unsigned char>(mark[1]);
        if (!substitute(parts.table, parts.output, selector)) return selector;
        run_start = mark + 2;
        scanned = run_start;
    }
    return scan_whole;
}

#if TOLVAK_VECTOR
// Escapes that stand this many bytes apart or more, on average over a block, call for
// the long copy, or the indexed path's wide stores, in the block after it; and escapes
// fewer than one in `rare` bytes, for the long copy, whose stretch loop costs least where
// there are almost none.
constexpr std::size_t far_apart = 32;
constexpr std::size_t rare = 1024;

// Finds every control character of a stretch as one mask of compares, then takes the
// escapes from the mask lowest first, copying runs with the path's copy. Stops where less
// than a stretch and a run's copy are left, with the cursor moved past what it took where
// it returns scan_whole.
template <vector_path path>
int scan_stretches(const scan_parts &parts, scan_cursor *cursor, const char *end) {
    static_assert(path == path_short_copy || path == path_long_copy, "a stretch loop's path");
    constexpr std::size_t run_copy = path == path_long_copy ? long_run_copy : short_run_copy;
    // A copy of its own, which the stores to the output cannot alias, stays in a register.
    const char *run_start = cursor->run_start;
    if (!has_stretch<scan_size, run_copy>(run_start, end)) return scan_whole;
    merge_counts *counts = parts.counts;
    ++(path == path_long_copy ? counts->long_copy_blocks : counts->short_copy_blocks);
    const char *const last = last_stretch<scan_size, run_copy>(end);
    std::size_t taken = 0;
    const byte_vector control = splat(parts.control);
    vector_output out = open_output(parts.output);
    const char *stretch = run_start;
    for (; stretch <= last; stretch += scan_size) {
        std::uint64_t mask = matches(stretch, control);
        // A selector at the start of the stretch went with the escape before it.
        if (run_start > stretch) mask &= ~std::uint64_t{0} << match_bits_per_byte;
        // Where a stretch is half the distance between escapes that stand far apart or
        // less (NEON's 16 bytes), half of the long copy's stretches or more hold none.
        if constexpr (path == path_long_copy && 2 * std::size_t{scan_size} <= far_apart)
            if (__builtin_expect(mask == 0, 1)) continue;
        while (mask != 0) {
            int at = first_match(mask);
            mask = without_pair(mask, at);
            ++taken;
            int stop = take_escape<run_copy, vector_copies>(parts, &out, &run_start, stretch + at);
            if (stop != scan_whole) return stop;
        }
    }
    finish_scan(parts.output, out, cursor, run_start, stretch, taken);
    return scan_whole;
}

// The vector path for a block. Where the processor has a kernel: the long copy where the
// escapes of the block before were rare, else the indexed path that suits how far apart
// they stood. Elsewhere: the long copy where they stood far apart, else the short copy. A
// test may pin one, an indexed path only with a kernel.
vector_path path_for_block(const scanner_state *scanner) {
    const bool indexed =
        scanner->pinned == path_indexed_close || scanner->pinned == path_indexed_far;
    if (scanner->pinned != path_chosen && (!indexed || scanner->kernel != nullptr))
        return scanner->pinned;
    if (scanner->kernel == nullptr)
        return scanner->escapes_far_apart ? path_long_copy : path_short_copy;
    if (scanner->escapes_rare) return path_long_copy;
    return scanner->escapes_far_apart ? path_indexed_far : path_indexed_close;
}

int scan_vectors(const scanner_state *scanner, const scan_parts &parts, scan_cursor *cursor,
                 const char *end) {
    switch (path_for_block(scanner)) {
    case path_long_copy:
        return scan_stretches<path_long_copy>(parts, cursor, end);
    case path_indexed_close:
        return scanner->kernel->scan(close_stores, parts, cursor, end);
    case path_indexed_far:
        return scanner->kernel->scan(far_stores, parts, cursor, end);
    default:
        return scan_stretches<path_short_copy>(parts, cursor, end);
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

int scan_block(scanner_state *scanner, const scan_parts &parts, const char *bytes,
               std::size_t count) {
    scan_cursor cursor = {bytes, bytes, 0};
#if TOLVAK_VECTOR
    int stop = scan_vectors(scanner, parts, &cursor, bytes + count);
    if (stop != scan_whole) return stop;
#endif
    int end = scan_plain(parts, &cursor, bytes + count);
#if TOLVAK_VECTOR
    scanner->escapes_far_apart = cursor.taken * far_apart <= count;
    scanner->escapes_rare = cursor.taken * rare < count;
#else
    (void)scanner;
#endif
    return end;
}

std::size_t blocks_on(const merge_counts &counts, vector_path path) {
    switch (path) {
    case path_short_copy:
        return counts.short_copy_blocks;
    case path_long_copy:
        return counts.long_copy_blocks;
    case path_indexed_close:
        return counts.indexed.blocks[close_stores];
    case path_indexed_far:
        return counts.indexed.blocks[far_stores];
    default:
        return 0;
    }
}
