// Fences after the buffers that vector stores fill whole: bytes that nothing may write,
// so that a store past a buffer's end is seen rather than landing in its neighbour.
#ifndef TOLVAK_FENCES_H
#define TOLVAK_FENCES_H

#include <cstddef>

// How long each fence is: longer than any one vector store.
constexpr std::size_t fence_size = 64;

// Raises a fence: poisoned under AddressSanitizer, where a store there stops the
// program; elsewhere filled with a pattern that fence_intact looks for.
void raise_fence(char *fence, std::size_t size);

// Whether nothing has written to the fence; true under AddressSanitizer, which would
// have stopped the program.
bool fence_intact(const char *fence, std::size_t size);

#endif
