// The indexed paths' kernels that this build has, and what each asks of the processor:
// AVX-512 VBMI2 and AVX2 on x86-64, chosen at start-up; NEON on 64-bit ARM, which every
// such processor has.
#ifndef TOLVAK_INDEXED_H
#define TOLVAK_INDEXED_H

#include <cstddef>

#include "byte_vector.h"
#include "outcome.h"
#include "scan_state.h"

struct merge_state;

// Each kernel's scan has the stretch loops' contract: takes whole stretches from
// *run_start, leaving it at the run not yet written and *scanned as far as that run is
// known to hold no control character, and adds the escapes it took to *escapes; stores
// runs as `stores` says. The processor must have what the kernel's check asks.
#if TOLVAK_VECTOR && defined(__x86_64__)
#define TOLVAK_INDEXED 1

// Whether this processor has AVX-512 F, BW, VBMI and VBMI2, BMI1, BMI2 and popcnt.
// Valgrind's processor has none of AVX-512.
bool avx512_kernel_runs_here();
exit_status scan_indexed_avx512(indexed_stores stores, merge_state *merge, const char **run_start,
                                const char **scanned, const char *end, std::size_t *escapes);

// Whether this processor has AVX2, BMI1 and popcnt: the kernel's chain takes no BMI2
// instruction, and processors with AVX2 but without BMI2 run it.
bool avx2_kernel_runs_here();
exit_status scan_indexed_avx2(indexed_stores stores, merge_state *merge, const char **run_start,
                              const char **scanned, const char *end, std::size_t *escapes);

#elif TOLVAK_VECTOR && defined(__aarch64__)
#define TOLVAK_INDEXED 1

exit_status scan_indexed_neon(indexed_stores stores, merge_state *merge, const char **run_start,
                              const char **scanned, const char *end, std::size_t *escapes);

#else
#define TOLVAK_INDEXED 0
#endif

#endif
