// The output buffer: where the merge collects what it writes, and how a full one goes out.
#ifndef TOLVAK_OUTPUT_BUFFER_H
#define TOLVAK_OUTPUT_BUFFER_H

// Shared code, for the baseline's instructions: never first included in a kernel's region.
#ifdef TOLVAK_IN_TARGET_REGION
#error "a shared header is included inside a kernel's target region"
#endif

#include <cstddef>
#include <cstring>

#include "descriptors.h"
#include "fences.h"

// Bytes of merged output written at once (doc/performance.md has the sizes tried).
constexpr std::size_t output_buffer_size = std::size_t{256} * 1024;
// How far the vector paths may store past output_buffer_size: exactly as far as their
// furthest store reaches, which they prove where they store (vector_steps.h), so that a
// store one byte further lands in the fence. The buffer is sent before anything else goes
// there.
constexpr std::size_t output_slack = 159;

// Merged output on its way to the descriptor.
struct output_buffer {
    int fd;
    writer write_out; // exactly, or as the platform writes text
    int write_errno;  // first failure to write, 0 while none
    std::size_t used;
    std::size_t sent; // bytes handed to fd so far
    bool pipe_widened;
    // On a cache line, so that whole stores into it split no line more often than they must.
    alignas(64) char bytes[output_buffer_size + output_slack];
    char fence[fence_room];
};
static_assert(offsetof(output_buffer, fence) ==
                  offsetof(output_buffer, bytes) + sizeof(output_buffer::bytes),
              "the fence must follow the bytes it guards");

// Sets up an empty buffer that sends to fd with write_out.
void start_output(output_buffer *out, int fd, writer write_out);

// Hands bytes to the descriptor. After the first failure nothing more is tried, so the
// first reason is the one reported.
void send(output_buffer *out, const char *bytes, std::size_t count);

// Sends everything collected so far, so that output follows input.
void send_buffered(output_buffer *out);

// Collects output in the buffer; a piece that does not fit sends the buffer first, and
// one of half a buffer or more is sent as it is, without a copy. Inline, since the
// scanning loops call it for every long run.
inline void emit(output_buffer *out, const char *bytes, std::size_t count) {
    bool large = count >= output_buffer_size / 2;
    if (large || out->used + count > output_buffer_size) {
        send_buffered(out);
        if (large) {
            send(out, bytes, count);
            return;
        }
    }
    std::memcpy(out->bytes + out->used, bytes, count);
    out->used += count;
}

#endif
