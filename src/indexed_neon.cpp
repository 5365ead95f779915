// The indexed paths' NEON kernel, for every little-endian 64-bit ARM processor: a
// stretch's 64-bit mask from four compares, each kept to its byte's bit by an `and`, and
// four pairwise adds in three rounds, taken one by one into offsets by the shared chain of
// trailing-zero counts (`rbit` and `clz`); runs go out as whole 16-byte stores.
#include "byte_vector.h"

#if TOLVAK_VECTOR && defined(__aarch64__)
#include <arm_neon.h>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kernels.h"
#include "scan_state.h"
#include "vector_steps.h"

namespace {

// Every 64-bit ARM processor has NEON.
bool neon_runs_here() { return true; }

// NEON is the baseline: no region of other instructions.
#include "find_steps.h"
#include "take_steps.h"

struct neon_kernel {
    static constexpr bool compresses = false;
    static constexpr std::size_t widest_store = 16;

    // One bit for each of a stretch's 64 bytes that equals the wanted one, lowest first:
    // each compare keeps its byte's bit of eight, and three rounds of pairwise adds gather
    // the bits of eight bytes into one.
    struct control_finder {
        uint8x16_t wanted;
        uint8x16_t bits;
        explicit control_finder(unsigned char control) : wanted(vdupq_n_u8(control)) {
            static const std::uint8_t bit_of_lane[16] = {1, 2, 4, 8, 16, 32, 64, 128,
                                                         1, 2, 4, 8, 16, 32, 64, 128};
            bits = vld1q_u8(bit_of_lane);
        }
        std::uint64_t controls(const char *bytes) const {
            const auto *at = reinterpret_cast<const std::uint8_t *>(bytes);
            uint8x16_t first = vandq_u8(vceqq_u8(vld1q_u8(at), wanted), bits);
            uint8x16_t second = vandq_u8(vceqq_u8(vld1q_u8(at + 16), wanted), bits);
            uint8x16_t third = vandq_u8(vceqq_u8(vld1q_u8(at + 32), wanted), bits);
            uint8x16_t fourth = vandq_u8(vceqq_u8(vld1q_u8(at + 48), wanted), bits);
            uint8x16_t halves = vpaddq_u8(vpaddq_u8(first, second), vpaddq_u8(third, fourth));
            return vgetq_lane_u64(vreinterpretq_u64_u8(vpaddq_u8(halves, halves)), 0);
        }
    };

    // Where the lowest escape stands, 64 for none: the compiler makes the test and the
    // count one `rbit` and one `clz`, whose count of a zero is 64, with no branch.
    static std::uint64_t lowest(std::uint64_t escapes) {
        return escapes != 0 ? static_cast<std::uint64_t>(__builtin_ctzll(escapes)) : 64;
    }

    template <std::size_t width> static void move(char *to, const char *from) {
        static_assert(width == 16, "16-byte moves");
        vst1q_u8(reinterpret_cast<std::uint8_t *>(to),
                 vld1q_u8(reinterpret_cast<const std::uint8_t *>(from)));
    }

    // The C library's copy, which may take wider vectors than NEON's (SVE, under qemu's
    // default processor), and counted no more instructions than the shared pieces on a
    // processor without them.
    static void copy_long(char *to, const char *from, std::size_t size) {
        std::memcpy(to, from, size);
    }

    // As on AVX2: 32 bytes at a time close together, 128 far apart.
    template <indexed_stores stores>
    using runs = whole_runs<neon_kernel, stores == far_stores ? 128 : 32>;
};

} // namespace

extern const indexed_kernel neon_row = {"neon", "NEON", "asimd", neon_runs_here,
                                        scan_indexed<neon_kernel>};

#endif
