// Fences after the buffers that vector stores fill whole: poisoned where AddressSanitizer
// runs, a pattern elsewhere, so that the tests see a store past a buffer in every build.
#include "fences.h"

#include <algorithm>
#include <cstring>

#if defined(__SANITIZE_ADDRESS__)
#define TOLVAK_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TOLVAK_ASAN 1
#endif
#endif
#ifdef TOLVAK_ASAN
#include <sanitizer/asan_interface.h>

void raise_fence(char *fence, std::size_t size) { ASAN_POISON_MEMORY_REGION(fence, size); }

bool fence_intact(const char *, std::size_t) { return true; }

#else
namespace {

// Bytes that the tests' templates and arguments never merge to.
constexpr char fence_byte = static_cast<char>(0xa5);

} // namespace

void raise_fence(char *fence, std::size_t size) { std::memset(fence, fence_byte, size); }

bool fence_intact(const char *fence, std::size_t size) {
    return std::all_of(fence, fence + size, [](char byte) { return byte == fence_byte; });
}
#endif
