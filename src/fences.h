// Fences after the buffers that vector stores or fills may pass: bytes that nothing may
// write, so that a store past a buffer's end is seen rather than landing in its neighbour.
#ifndef TOLVAK_FENCES_H
#define TOLVAK_FENCES_H

#include <cstddef>

// How long each fence is: as wide as the widest store that may reach one, a 512-bit
// vector, so that a store that starts past a buffer's end still lands in its fence. Each
// file whose stores or fills may pass a fenced buffer's end asserts that they are no
// wider.
constexpr std::size_t fence_size = 64;
// The room a fence takes after its buffer: fence_size, and up to 7 bytes more, which
// AddressSanitizer poisons with a fence that ends off an 8-byte boundary, since it poisons
// 8 bytes at a time and cannot leave their end usable.
constexpr std::size_t fence_room = fence_size + 7;

// Raises a fence of fence_size bytes, in a room of fence_room: poisoned under
// AddressSanitizer, where a store there stops the program, to the end of the 8 bytes it
// ends in; elsewhere filled with a pattern that no merge writes by chance.
void raise_fence(char *fence);

// Whether something has written to the fence since it was raised: a byte that is no
// longer poisoned, or no longer the pattern's.
bool fence_breached(const char *fence);

// Writes `value` to the fence's byte `at`, as a store past its buffer would: for the
// tests that show that a breach is seen.
void overwrite_fence(char *fence, std::size_t at, char value);

#endif
