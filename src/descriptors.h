// The descriptor layer: reads and writes that survive signals, partial writes and
// descriptors left non-blocking, text in the platform's line ends, and the width of a
// pipe.
#ifndef TOLVAK_DESCRIPTORS_H
#define TOLVAK_DESCRIPTORS_H

#include <cstddef>

// Reads what has arrived, up to count bytes, into bytes; *got is 0 at the end of input.
// Returns 0, or why reading failed.
int read_some(int fd, char *bytes, std::size_t count, std::size_t *got);

// Writes all of the bytes exactly; 0, or why writing failed.
int write_all(int fd, const char *bytes, std::size_t count);

// Writes all of the bytes as the platform ends its text lines: on Windows each LF as
// CR LF, the bytes that text mode writes, to a descriptor in binary mode, with one
// write for each call; elsewhere exactly. 0, or why writing failed.
int write_text(int fd, const char *bytes, std::size_t count);

// The signature of write_all and write_text, for a caller that chooses between them.
using writer = int (*)(int fd, const char *bytes, std::size_t count);

// Asks for a wider pipe where fd is a narrower one; a refusal changes nothing.
void widen_pipe(int fd);

#endif
