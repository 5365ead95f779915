// The indexed paths' AVX2 kernel: a stretch's control characters from two 32-byte
// compares, taken one by one into offsets by the shared chain of trailing-zero counts
// (`tzcnt` and `blsr`); runs go out as whole 32-byte stores, since AVX2 has no masked
// byte store.
#include "byte_vector.h"

#if TOLVAK_VECTOR && defined(__x86_64__)
#include <cstddef>
#include <cstdint>
#include <immintrin.h>

#include "kernels.h"
#include "scan_state.h"
#include "target_region.h"
#include "vector_steps.h"

namespace {

// The kernel's chain takes no BMI2 instruction, so processors with AVX2 but without BMI2
// run it.
bool avx2_runs_here() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
           __builtin_cpu_supports("popcnt");
}

TOLVAK_TARGET_REGION("avx2,bmi,popcnt")
#define TOLVAK_IN_TARGET_REGION
#include "find_steps.h"
#include "take_steps.h"
#include "x86_moves.h"

struct avx2_kernel : x86_moves {
    static constexpr bool compresses = false;
    // A 256-bit vector, into the output buffer; stage one stores 16-bit offsets.
    static constexpr std::size_t widest_store = sizeof(__m256i);

    // A stretch's mask of control characters, from two 32-byte compares.
    struct control_finder {
        __m256i wanted;
        explicit control_finder(unsigned char control)
            : wanted(_mm256_set1_epi8(static_cast<char>(control))) {}
        std::uint64_t controls(const char *bytes) const {
            auto low = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(
                _mm256_loadu_si256(reinterpret_cast<const __m256i *>(bytes)), wanted)));
            auto high = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(
                _mm256_loadu_si256(reinterpret_cast<const __m256i *>(bytes + 32)), wanted)));
            return low | std::uint64_t{high} << 32;
        }
    };

    // The count of trailing zeros, which is 64 for an empty mask.
    static std::uint64_t lowest(std::uint64_t escapes) { return _tzcnt_u64(escapes); }

    static void copy_long(char *to, const char *from, std::size_t size) {
        copy_in_pieces<avx2_kernel>(to, from, size);
    }

    // Close together, a run goes out 32 bytes at a time; far apart, 128 bytes with four
    // stores, since a decision costs more than the stores it saves.
    template <indexed_stores stores>
    using runs = whole_runs<avx2_kernel, stores == far_stores ? 128 : 32>;
};

TOLVAK_END_TARGET_REGION

} // namespace

extern const indexed_kernel avx2_row = {"avx2", "SSE2 and AVX2", "avx2 bmi1 popcnt", avx2_runs_here,
                                        scan_indexed<avx2_kernel>};

#endif
