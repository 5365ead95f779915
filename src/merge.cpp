// The substitution filter as a stream: reads what has arrived, merges it as one block,
// and sends the output before reading on. What the bytes become is the scanners' concern;
// the order of what the merge writes and says is decided here.
#include "merge.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "descriptors.h"
#include "escape_table.h"
#include "fences.h"
#include "merge_state.h"
#include "outcome.h"
#include "output_buffer.h"
#include "scanners.h"

namespace {

// The fences after each buffer that a store or a fill may pass.
void raise_fences(merge_state *merge) {
    raise_fence(merge->table.fence);
    raise_fence(merge->index.fence);
    raise_fence(merge->output.fence);
}

// Stops the merge at the escape with this selector, whose argument is missing or cannot
// be written: what was merged before it goes out first, then the message.
exit_status stop_at(merge_state *merge, unsigned char selector) {
    send_buffered(&merge->output);
    char argument[] = "Argument X ";
    *std::strchr(argument, 'X') =
        static_cast<char>(selector >= 'a' && selector <= 'z' ? selector - 'a' + 'A' : selector);
    const escape_table *table = &merge->table;
    report_quitting(merge->err_fd, argument,
                    table->kind[selector] == unwritable_argument ? table->unwritable_reason
                                                                 : "is missing");
    return status_failed;
}

} // namespace

void start_merge(merge_state *merge, int out_fd, writer write_out, int err_fd, int argc,
                 char *const argv[], int control, const char *unwritable_reason) {
    // First, so that a fill past a buffer's end breaches its fence.
    raise_fences(merge);
    merge->err_fd = err_fd;
    merge->control = static_cast<unsigned char>(control);
    merge->escape_open = false;
    start_scanners(&merge->scanner);
    fill_escape_table(&merge->table, argc, argv, unwritable_reason);
    start_output(&merge->output, out_fd, write_out);
}

exit_status merge_block(merge_state *merge, const char *bytes, std::size_t count) {
    // An escape that the last block opened is closed by this one's first byte.
    if (merge->escape_open && count > 0) {
        merge->escape_open = false;
        auto selector = static_cast<unsigned char>(*bytes);
        if (!substitute(&merge->table, &merge->output, selector)) return stop_at(merge, selector);
        ++bytes;
        --count;
    }
    const scan_parts parts = {&merge->output, &merge->table, merge->index.offsets,
                              &merge->scanner.counts, merge->control};
    int end = scan_block(&merge->scanner, parts, bytes, count);
    if (end >= 0) return stop_at(merge, static_cast<unsigned char>(end));
    if (end == scan_open) merge->escape_open = true;
    send_buffered(&merge->output);
    return merge->output.write_errno == 0 ? status_ok : status_failed;
}

bool merge_overran(const merge_state *merge) {
    return fence_breached(merge->table.fence) || fence_breached(merge->index.fence) ||
           fence_breached(merge->output.fence);
}

exit_status finish_merge(merge_state *merge, exit_status status) {
    output_buffer *out = &merge->output;
    // Input that ends on an open escape, its selector never come, fails without a message.
    if (merge->escape_open) status = status_failed;
    // Every block's output was sent as the block ended; closing can be the first news of
    // lost output. An output that was never open (EBADF) lost nothing, since any write to
    // it would have failed first.
    if (close(out->fd) != 0 && errno != EBADF && out->write_errno == 0) out->write_errno = errno;
    if (out->write_errno != 0) {
        report_quitting(merge->err_fd,
                        "Cannot write standard output: ", std::strerror(out->write_errno));
        return status_failed;
    }
    return status;
}

exit_status run_merge(int argc, char *const argv[], int control, const char *unwritable_reason) {
    // Static rather than on the stack, which may be limited to a few pages: the loader
    // zero-fills these, and they cost nothing until touched.
    static merge_state merge;
    static char in_bytes[merge_block_size];
    start_merge(&merge, STDOUT_FILENO, write_text, STDERR_FILENO, argc, argv, control,
                unwritable_reason);
    std::size_t in_read = 0;
    for (;;) {
        // What has arrived is merged at once, so output follows a slow producer.
        std::size_t got = 0;
        if (int reason = read_some(STDIN_FILENO, in_bytes, sizeof in_bytes, &got)) {
            // The merge's end comes first: what was merged is written and the close
            // checked; then the read's reason, taken before the close could change errno.
            exit_status status = finish_merge(&merge, status_failed);
            report_quitting(STDERR_FILENO, "Cannot read standard input: ", std::strerror(reason));
            return status;
        }
        if (got == 0) return finish_merge(&merge, status_ok);
        // Once a merge has read more than a block it is a stream, and a pipe that brings
        // it is widened as the output's is, once, so that tolvak and its producer take
        // turns less often; a small merge leaves the pipe as it found it.
        if (in_read <= merge_block_size && in_read + got > merge_block_size)
            widen_pipe(STDIN_FILENO);
        in_read += got;
        if (merge_block(&merge, in_bytes, got) != status_ok)
            return finish_merge(&merge, status_failed);
    }
}
