// The output buffer: sends what the merge collected, and widens the output pipe of a
// stream.
#include "output_buffer.h"

void start_output(output_buffer *out, int fd, writer write_out) {
    out->fd = fd;
    out->write_out = write_out;
    out->write_errno = 0;
    out->used = 0;
    out->sent = 0;
    out->pipe_widened = false;
}

// Once a merge has sent a buffer's worth and has more to send, it is a stream worth a
// wider pipe; a small merge leaves the pipe as it found it. The pipe is asked once a
// merge, whatever it answers, so that a refusal is not asked again at every send and a
// pipe that another process narrowed is left to it.
void send(output_buffer *out, const char *bytes, std::size_t count) {
    if (count == 0 || out->write_errno != 0) return;
    if (!out->pipe_widened && out->sent >= output_buffer_size) {
        widen_pipe(out->fd);
        out->pipe_widened = true;
    }
    out->write_errno = out->write_out(out->fd, bytes, count);
    out->sent += count;
}

void send_buffered(output_buffer *out) {
    send(out, out->bytes, out->used);
    out->used = 0;
}
