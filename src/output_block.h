// The output block: where the merge collects what it writes, and how a full block goes out.
#ifndef TOLVAK_OUTPUT_BLOCK_H
#define TOLVAK_OUTPUT_BLOCK_H

#include <cstddef>
#include <cstring>

#include "descriptors.h"
#include "merge_state.h"

// A vector path copies a run from below the block's end, storing up to long_run_copy
// bytes, so it reaches long_run_copy - 1 bytes past the end; a short replacement then
// stores replacement_pad more. The block is sent before anything else is stored past it.
static_assert(output_slack >= long_run_copy - 1 + replacement_pad,
              "the output block's slack must take a run's copy and a short replacement");

// Sets up an empty output block that sends to out_fd with write_out.
void start_output(merge_state *merge, int out_fd, writer write_out);

// Hands bytes to the output descriptor. After the first failure nothing more is tried,
// so the first reason is the one reported.
void send(merge_state *merge, const char *bytes, std::size_t count);

// Sends everything collected so far, so that output follows input.
void send_block(merge_state *merge);

// Collects output in the block; a piece that does not fit sends the block first, and
// one of half a block or more is sent as it is, without a copy. Inline, since the
// scanning loops call it for every long run.
inline void emit(merge_state *merge, const char *bytes, std::size_t count) {
    bool large = count >= merge_output_size / 2;
    if (large || merge->out_used + count > merge_output_size) {
        send_block(merge);
        if (large) {
            send(merge, bytes, count);
            return;
        }
    }
    std::memcpy(merge->out_bytes + merge->out_used, bytes, count);
    merge->out_used += count;
}

#endif
