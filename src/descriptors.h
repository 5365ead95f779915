// The descriptor layer: reads and writes that survive signals, partial writes and
// descriptors left non-blocking, Windows' line ends, and the width of an output pipe.
#ifndef TOLVAK_DESCRIPTORS_H
#define TOLVAK_DESCRIPTORS_H

#include <cstddef>

// Reads what has arrived, up to count bytes, into bytes; *got is 0 at the end of input.
// Returns 0, or why reading failed.
int read_some(int fd, char *bytes, std::size_t count, std::size_t *got);

// Writes all of the bytes; 0, or why writing failed.
int write_all(int fd, const char *bytes, std::size_t count);

#ifdef _WIN32
// Puts fd in binary mode and from then on writes each LF to it as CR LF, the bytes that
// text mode writes, with one write for each block.
void write_line_ends_as_crlf(int fd);
#endif

// Asks for a wider pipe where fd is a narrower one; a refusal changes nothing.
void widen_pipe(int fd);

#endif
