// The table of the indexed paths' kernels, and the choice among them at start-up.
#include "kernels.h"

#include <cstring>

#include "byte_vector.h"

// Each kernel's row lives in its own file, beside its code.
#if TOLVAK_VECTOR && defined(__x86_64__)
extern const indexed_kernel avx512_row, avx2_row;
const indexed_kernel *const kernel_table[] = {&avx512_row, &avx2_row, nullptr};
#elif TOLVAK_VECTOR && defined(__aarch64__)
extern const indexed_kernel neon_row;
const indexed_kernel *const kernel_table[] = {&neon_row, nullptr};
#else
const indexed_kernel *const kernel_table[] = {nullptr};
#endif
const std::size_t kernel_count = sizeof kernel_table / sizeof kernel_table[0] - 1;

// A benchmark's build may cap the program's choice (CMakeLists.txt): the cap is "avx2",
// the id of the best row it may take, or "sse2", which no row has, for none.
#ifndef TOLVAK_HIGHEST_PATH
#define TOLVAK_HIGHEST_PATH ""
#endif

namespace {

// Where the rows that the cap leaves begin.
std::size_t first_within_cap() {
    if (*TOLVAK_HIGHEST_PATH == '\0') return 0;
    for (std::size_t row = 0; row < kernel_count; ++row)
        if (std::strcmp(kernel_table[row]->id, TOLVAK_HIGHEST_PATH) == 0) return row;
    return kernel_count;
}

bool runs_on_this_processor(const indexed_kernel &kernel) { return kernel.runs_here(); }

} // namespace

const indexed_kernel *kernel_with_id(const char *id) {
    for (std::size_t row = 0; row < kernel_count; ++row)
        if (std::strcmp(kernel_table[row]->id, id) == 0) return kernel_table[row];
    return nullptr;
}

const indexed_kernel *best_kernel_among(bool (*runs_here)(const indexed_kernel &)) {
    for (std::size_t row = first_within_cap(); row < kernel_count; ++row)
        if (runs_here(*kernel_table[row])) return kernel_table[row];
    return nullptr;
}

const indexed_kernel *best_indexed_kernel() { return best_kernel_among(runs_on_this_processor); }

const char *scanner_name() {
    if (const indexed_kernel *kernel = best_indexed_kernel()) return kernel->name;
#if TOLVAK_VECTOR && defined(__SSE2__)
    return "SSE2";
#elif TOLVAK_VECTOR
    return "NEON";
#else
    return "plain";
#endif
}
