// Fences after the buffers that vector stores or fills may pass: poisoned where
// AddressSanitizer runs, a pattern elsewhere, so that the tests see a store past a buffer
// in every build.
#include "fences.h"

#if defined(__SANITIZE_ADDRESS__)
#define TOLVAK_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TOLVAK_ASAN 1
#endif
#endif
#ifdef TOLVAK_ASAN
#include <cstdint>
#include <sanitizer/asan_interface.h>

// AddressSanitizer poisons memory 8 bytes at a time, and can leave the start of such a
// granule usable but not its end: a fence that ends within one is poisoned to the
// granule's end, within the fence's room.
void raise_fence(char *fence) {
    constexpr std::uintptr_t granule = 8;
    const auto end = reinterpret_cast<std::uintptr_t>(fence + fence_size);
    ASAN_POISON_MEMORY_REGION(fence, fence_size + (granule - end % granule) % granule);
}

// A byte that a test unpoisoned to write it is no longer poisoned.
bool fence_breached(const char *fence) {
    for (std::size_t at = 0; at < fence_size; ++at)
        if (!__asan_address_is_poisoned(fence + at)) return true;
    return false;
}

void overwrite_fence(char *fence, std::size_t at, char value) {
    ASAN_UNPOISON_MEMORY_REGION(fence + at, 1);
    fence[at] = value;
}

#else

namespace {

// A different byte at each place of the fence, none of them repeated: a store of any one
// byte value, or of a run copied from a template, changes nearly all of them. The merge
// could write this only by copying it.
constexpr char pattern_byte(std::size_t at) { return static_cast<char>(at * 167 + 91); }

} // namespace

void raise_fence(char *fence) {
    for (std::size_t at = 0; at < fence_size; ++at) fence[at] = pattern_byte(at);
}

bool fence_breached(const char *fence) {
    for (std::size_t at = 0; at < fence_size; ++at)
        if (fence[at] != pattern_byte(at)) return true;
    return false;
}

void overwrite_fence(char *fence, std::size_t at, char value) { fence[at] = value; }
#endif
