// AVX-512 for the merge, on the x86-64 processors that have it: finding the escapes of a
// chunk of input at once.
#ifndef TOLVAK_ESCAPES_AVX512_H
#define TOLVAK_ESCAPES_AVX512_H

#include <cstddef>
#include <cstdint>

#if !defined(TOLVAK_PORTABLE) && defined(__x86_64__)
#define TOLVAK_INDEXED 1

// What a function that takes these instructions is compiled for; the processor must
// have each, which avx512_available() asks.
#define TOLVAK_AVX512_TARGET                                                                       \
    __attribute__((target("avx512f,avx512bw,avx512vbmi,avx512vbmi2,bmi,popcnt")))

// Whether this processor has AVX-512 F, BW, VBMI and VBMI2, BMI1 and popcnt. Valgrind's
// processor has none of AVX-512.
bool avx512_available();

// Finds the escapes in `stretches` stretches of 64 bytes from `chunk`: each control
// character that is not the selector of the escape before it. *selector_first says that
// the chunk's first byte is such a selector, and on return whether the next chunk's is.
// Writes each escape's offset from `chunk` to `offsets`, which must hold 32 for each
// stretch, and returns how many it found.
TOLVAK_AVX512_TARGET std::size_t find_escapes_avx512(const char *chunk, std::size_t stretches,
                                                     unsigned char control, bool *selector_first,
                                                     std::uint16_t *offsets);

#else
#define TOLVAK_INDEXED 0
#endif

#endif
