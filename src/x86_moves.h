// The 16- and 32-byte moves that both x86-64 kernels copy with. Each kernel's file
// includes this as it includes the shared steps, in its own target region; it includes
// nothing itself.
#ifndef TOLVAK_X86_MOVES_H
#define TOLVAK_X86_MOVES_H

struct x86_moves {
    template <std::size_t width> static void move(char *to, const char *from) {
        static_assert(width == 16 || width == 32, "16- or 32-byte moves");
        if constexpr (width == 32)
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(to),
                                _mm256_loadu_si256(reinterpret_cast<const __m256i *>(from)));
        else
            _mm_storeu_si128(reinterpret_cast<__m128i *>(to),
                             _mm_loadu_si128(reinterpret_cast<const __m128i *>(from)));
    }
};

#endif
