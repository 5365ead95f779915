// The indexed paths' NEON kernel, for every 64-bit ARM processor: a stretch's 64-bit mask
// from four compares, each kept to its byte's bit by an `and`, and four pairwise adds in
// three rounds, taken one by one into offsets by the shared chain of trailing-zero counts
// (`rbit` and `clz`); runs go out as whole 16-byte stores.
#include "indexed.h"

#if TOLVAK_INDEXED && defined(__aarch64__)
#include <algorithm>
#include <arm_neon.h>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "escape_table.h"
#include "fences.h"
#include "merge_state.h"
#include "output_buffer.h"
#include "scan_state.h"
#include "vector_steps.h"

namespace {

// NEON is the baseline of every 64-bit ARM processor: no region of other instructions.
#include "indexed_steps.h"

struct neon_kernel {
    static constexpr indexed_kernel name = kernel_neon;
    using steps = indexed_steps<neon_kernel>;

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

    // Where the lowest escape stands: 64 for none, which aarch64's count of leading zeros
    // gives without a branch.
    static std::uint64_t lowest(std::uint64_t escapes) {
        return escapes != 0 ? static_cast<std::uint64_t>(__builtin_ctzll(escapes)) : 64;
    }

    template <indexed_stores stores>
    static std::size_t find_escapes(const char *chunk, std::size_t stretches, unsigned char control,
                                    bool *selector_first, std::uint16_t *offsets,
                                    std::size_t *past_fixed) {
        return steps::template find_offsets_one_by_one<stores>(chunk, stretches, control,
                                                               selector_first, offsets, past_fixed);
    }

    // Copies `size` bytes, a multiple of 16, with 16-byte stores.
    template <std::size_t size> static void copy(char *to, const char *from) {
        static_assert(size % 16 == 0, "whole 16-byte stores");
        for (std::size_t part = 0; part < size; part += 16)
            vst1q_u8(reinterpret_cast<std::uint8_t *>(to + part),
                     vld1q_u8(reinterpret_cast<const std::uint8_t *>(from + part)));
    }

    // A longer argument: the C library's copy, which may take wider vectors than NEON's
    // (SVE, under qemu's default processor), and counted no more instructions than the
    // shared pieces on a processor without them.
    static void copy_long(char *to, const char *from, std::size_t size) {
        std::memcpy(to, from, size);
    }

    // As on AVX2: 32 bytes at a time close together, 128 far apart.
    template <indexed_stores stores>
    using runs = typename steps::template whole_runs<stores == far_stores ? 128 : 32>;
};

} // namespace

exit_status scan_indexed_neon(indexed_stores stores, merge_state *merge, const char **run_start,
                              const char **scanned, const char *end, std::size_t *escapes) {
    if (stores == far_stores)
        return neon_kernel::steps::scan_chunks<far_stores>(merge, run_start, scanned, end, escapes);
    return neon_kernel::steps::scan_chunks<close_stores>(merge, run_start, scanned, end, escapes);
}

#endif
