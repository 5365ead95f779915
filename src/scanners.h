// The scanners: what finds the escapes of a block and takes them, and what the tests may
// read of the paths taken.
#ifndef TOLVAK_SCANNERS_H
#define TOLVAK_SCANNERS_H

#include <cstddef>
#include <cstdint>

#include "escape_table.h"
#include "output_buffer.h"
#include "scan_state.h"

// What a block's scan touches of the merge, gathered once a block.
struct scan_parts {
    output_buffer *output;
    const escape_table *table;
    std::uint16_t *offsets; // the indexed paths' index of a chunk's escapes
    merge_counts *counts;
    unsigned char control;
};

// Where a block's scan stands: the run not yet written starts at run_start and holds no
// control character before `scanned`; `taken` counts the escapes taken.
struct scan_cursor {
    const char *run_start;
    const char *scanned;
    std::size_t taken;
};

// How a scan ends: scan_whole where it took every escape it reached, scan_open where the
// block's last byte opens an escape; otherwise the selector (0 to 255) of the escape it
// stopped at, whose argument is missing or cannot be written, with the output before it in
// the buffer.
constexpr int scan_whole = -1;
constexpr int scan_open = -2;

// The blocks that a vector path ran, as it counted them.
std::size_t blocks_on(const merge_counts &counts, vector_path path);

// Sets the scanners up for a merge's first block, as the program takes its paths.
void start_scanners(scanner_state *scanner);

// Merges bytes[0, count) into the output buffer, escape by escape.
int scan_block(scanner_state *scanner, const scan_parts &parts, const char *bytes,
               std::size_t count);

#endif
