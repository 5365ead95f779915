// AVX-512 for the merge, on the x86-64 processors that have it: finding the escapes of a
// chunk of input at once, and copying a run or a replacement with one store.
#ifndef TOLVAK_ESCAPES_AVX512_H
#define TOLVAK_ESCAPES_AVX512_H

#include <cstddef>
#include <cstdint>

#if !defined(TOLVAK_PORTABLE) && defined(__x86_64__)
#define TOLVAK_INDEXED 1
#include <immintrin.h>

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

// Copies `size` bytes, 32, 64 or 128, with whole stores.
template <int size>
TOLVAK_AVX512_TARGET __attribute__((always_inline)) inline void copy_avx512(char *to,
                                                                            const char *from) {
    static_assert(size == 32 || size % 64 == 0, "a copy is of 32 bytes or of 64 at a time");
    if constexpr (size == 32) {
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(to),
                            _mm256_loadu_si256(reinterpret_cast<const __m256i *>(from)));
    } else {
        for (int part = 0; part < size; part += 64)
            _mm512_storeu_si512(to + part, _mm512_loadu_si512(from + part));
    }
}

#else
#define TOLVAK_INDEXED 0
#endif

#endif
