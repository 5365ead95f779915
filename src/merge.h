// The substitution filter: copies a template and puts arguments in place of its escapes.
#ifndef TOLVAK_MERGE_H
#define TOLVAK_MERGE_H

#include <cstddef>
#include <cstdio>

enum merge_status { merge_ok = 0, merge_failed = 2 };

// Bytes of input read at once, and of output handed to the stream at once: the size
// of a Linux pipe, which measured faster into a pipe than larger blocks.
constexpr std::size_t merge_block_size = std::size_t{64} * 1024;

// A merge in progress. It lives on the caller's stack and carries what must
// survive from one block of input to the next: an escape may straddle two reads.
struct merge_state {
    FILE *out;
    FILE *err;
    unsigned char control;
    bool escape_open; // the last block ended with the control character
    int write_errno;  // first failure to write out, 0 while none
    std::size_t out_used;
    // What an escape writes for each byte after the control character: the named
    // argument, or the byte itself when it names none; null for a missing argument.
    const char *replacement[256];
    std::size_t replacement_size[256];
    char out_bytes[merge_block_size];
};

void start_merge(merge_state *merge, FILE *out, FILE *err, int argc, char *const argv[],
                 int control, int offset);
// Merges one piece of input; merge_failed stops the merge, and nothing more may be fed.
int merge_block(merge_state *merge, const char *bytes, std::size_t count);
// Ends the merge at the end of input, with the final status.
int finish_merge(merge_state *merge, int status);

// One whole merge from in to out, with messages on err.
int merge_streams(FILE *in, FILE *out, FILE *err, int argc, char *const argv[], int control,
                  int offset);
// The merge as the program runs it, over the standard streams.
int run_merge(int argc, char *const argv[], int control, int offset);

#endif
