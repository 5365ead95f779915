// The output block: sends what the merge collected, and widens the output pipe of a
// stream.
#include "output_block.h"

#include "merge_state.h"

void start_output(merge_state *merge, int out_fd, writer write_out) {
    merge->out_fd = out_fd;
    merge->write_out = write_out;
    merge->write_errno = 0;
    merge->out_used = 0;
    merge->out_sent = 0;
    merge->pipe_widened = false;
}

// Once a merge has sent a block and has more to send, it is a stream worth a wider
// pipe; a small merge leaves the pipe as it found it.
void send(merge_state *merge, const char *bytes, std::size_t count) {
    if (count == 0 || merge->write_errno != 0) return;
    if (!merge->pipe_widened && merge->out_sent >= merge_output_size) {
        widen_pipe(merge->out_fd);
        merge->pipe_widened = true;
    }
    merge->write_errno = merge->write_out(merge->out_fd, bytes, count);
    merge->out_sent += count;
}

void send_block(merge_state *merge) {
    send(merge, merge->out_bytes, merge->out_used);
    merge->out_used = 0;
}
