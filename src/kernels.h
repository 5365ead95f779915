// The table of the indexed paths' kernels, best first: the one list that the program's
// choice, the tests, the fuzzer and the benchmark read.
#ifndef TOLVAK_KERNELS_H
#define TOLVAK_KERNELS_H

#include <cstddef>

#include "scan_state.h"

struct scan_parts;
struct scan_cursor;

// A kernel's scan of a block up to `end`, storing runs as `stores` says: it takes whole
// stretches from the cursor, and where it returns scan_whole moves it past them, as the
// stretch loops do. It ends as scan_block does, never with scan_open.
using kernel_scan = int (*)(indexed_stores stores, const scan_parts &parts, scan_cursor *cursor,
                            const char *end);

struct indexed_kernel {
    const char *id;      // "avx2": what the tests, the fuzzer, the benchmark and the cap say
    const char *name;    // the scanner's name where the merge takes it: "SSE2 and AVX2"
    const char *flags;   // what it asks of the processor, as Linux's /proc/cpuinfo names it
    bool (*runs_here)(); // whether this processor has all of it
    kernel_scan scan;
};

// The kernels that this build has, best first, and how many.
extern const indexed_kernel *const kernel_table[];
extern const std::size_t kernel_count;

// The kernel of this build with this id, or null.
const indexed_kernel *kernel_with_id(const char *id);

// The best kernel of those that runs_here says a processor runs, within the cap that a
// benchmark's build may set (TOLVAK_HIGHEST_PATH); null for none.
const indexed_kernel *best_kernel_among(bool (*runs_here)(const indexed_kernel &));

// The kernel that the program takes: the best that this processor runs, within the cap.
const indexed_kernel *best_indexed_kernel();

// The scanner that the merge takes on this processor: "SSE2 and AVX-512 VBMI2",
// "SSE2 and AVX2", "SSE2", "NEON" or "plain".
const char *scanner_name();

#endif
