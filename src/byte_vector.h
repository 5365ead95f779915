// Finds a byte in 64 or 16 bytes at once on processors whose baseline has vectors (SSE2,
// little-endian 64-bit ARM's NEON), and copies sixteen at a time; the merge takes its
// plain path where TOLVAK_VECTOR is 0.
#ifndef TOLVAK_BYTE_VECTOR_H
#define TOLVAK_BYTE_VECTOR_H

// Shared code, for the baseline's instructions: never first included in a kernel's region.
#ifdef TOLVAK_IN_TARGET_REGION
#error "a shared header is included inside a kernel's target region"
#endif

#include <cstdint>

#if !defined(TOLVAK_PORTABLE) && defined(__SSE2__)
#define TOLVAK_VECTOR 1
#include <emmintrin.h>

using byte_vector = __m128i;

inline byte_vector load_vector(const char *at) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(at));
}
inline void store_vector(char *at, byte_vector bytes) {
    _mm_storeu_si128(reinterpret_cast<__m128i *>(at), bytes);
}
inline byte_vector splat(unsigned char byte) { return _mm_set1_epi8(static_cast<char>(byte)); }

// One bit for each of 64 bytes that equals the wanted one, lowest byte first.
constexpr int match_bits_per_byte = 1;
constexpr int scan_size = 64;
inline std::uint64_t matches(const char *at, byte_vector wanted) {
    auto part = [at, wanted](int offset) {
        auto bits = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_cmpeq_epi8(load_vector(at + offset), wanted)));
        return std::uint64_t{bits} << offset;
    };
    return part(0) | part(16) | part(32) | part(48);
}

// Only where it is tested: 64-bit ARM, little-endian, since the mask below takes the
// lanes in memory order. 32-bit ARM and big-endian ARM take the plain path.
#elif !defined(TOLVAK_PORTABLE) && defined(__ARM_NEON) && defined(__aarch64__) &&                  \
    defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define TOLVAK_VECTOR 1
#include <arm_neon.h>

using byte_vector = uint8x16_t;

inline byte_vector load_vector(const char *at) {
    return vld1q_u8(reinterpret_cast<const std::uint8_t *>(at));
}
inline void store_vector(char *at, byte_vector bytes) {
    vst1q_u8(reinterpret_cast<std::uint8_t *>(at), bytes);
}
inline byte_vector splat(unsigned char byte) { return vdupq_n_u8(byte); }

// NEON has no byte mask; narrowing each 16-bit lane by 4 leaves four bits for each of
// 16 bytes that equals the wanted one, lowest byte first.
constexpr int match_bits_per_byte = 4;
constexpr int scan_size = 16;
inline std::uint64_t matches(const char *at, byte_vector wanted) {
    uint8x8_t narrowed = vshrn_n_u16(vreinterpretq_u16_u8(vceqq_u8(load_vector(at), wanted)), 4);
    return vget_lane_u64(vreinterpret_u64_u8(narrowed), 0);
}

#else
#define TOLVAK_VECTOR 0
#endif

#if TOLVAK_VECTOR
constexpr int vector_size = 16;

// Where the first match stands; the mask must not be 0.
inline int first_match(std::uint64_t mask) { return __builtin_ctzll(mask) / match_bits_per_byte; }

// The mask without the matches at `at` and the byte after it.
inline std::uint64_t without_pair(std::uint64_t mask, int at) {
    constexpr std::uint64_t pair = (std::uint64_t{1} << 2 * match_bits_per_byte) - 1;
    return mask & ~(pair << at * match_bits_per_byte);
}
#endif

#endif
