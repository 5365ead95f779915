// Fences after the buffers that vector stores or fills may pass: bytes that nothing may
// write, so that a store past a buffer's end is seen rather than landing in its neighbour.
#ifndef TOLVAK_FENCES_H
#define TOLVAK_FENCES_H

#include <cstddef>

// How long each fence is: longer than any one vector store.
constexpr std::size_t fence_size = 64;

// Raises a fence of fence_size bytes: poisoned under AddressSanitizer, where a store
// there stops the program; elsewhere filled with a pattern that no merge writes by chance.
void raise_fence(char *fence);

// Whether something has written to the fence since it was raised: a byte that is no
// longer poisoned, or no longer the pattern's.
bool fence_breached(const char *fence);

// Writes `value` to the fence's byte `at`, as a store past its buffer would: for the
// tests that show that a breach is seen.
void overwrite_fence(char *fence, std::size_t at, char value);

#endif
