// The substitution filter: copies a template and puts arguments in place of its escapes.
#ifndef TOLVAK_MERGE_H
#define TOLVAK_MERGE_H

#include <cstddef>

enum merge_status { merge_ok = 0, merge_failed = 2 };

// Bytes of input read at once, and of merged output written at once: measured faster
// than 64, 128 and 512 KiB on templates with and without escapes.
constexpr std::size_t merge_block_size = std::size_t{256} * 1024;
constexpr std::size_t merge_output_size = std::size_t{256} * 1024;
// Replacements up to this long are kept padded to this size, so that the scanner
// copies each of them with whole vector stores.
constexpr std::size_t replacement_pad = 32;
// How far the scanner may store past the output block: a short run's copy (four vectors
// of sixteen bytes) and a padded replacement.
constexpr std::size_t output_slack = 64 + replacement_pad;

// A merge in progress, too large for a small stack. It carries what must
// survive from one block of input to the next: an escape may straddle two reads.
struct merge_state {
    int out_fd;
    int err_fd;
    unsigned char control;
    bool escape_open; // the last block ended with the control character
    int write_errno;  // first failure to write out, 0 while none
    std::size_t out_used;
    // What an escape writes for each byte after the control character: the named
    // argument, or the byte itself when it names none; null for a missing or unwritable
    // argument, whose size then tells which, larger than any padded one.
    const char *replacement[256];
    std::size_t replacement_size[256];
    alignas(16) char padded_replacement[256][replacement_pad];
    alignas(16) char out_bytes[merge_output_size + output_slack];
};

// Stands in argv for an argument that the platform could not hand over exactly: on
// Windows, one that holds a character its ANSI code page lacks, argument_code_page. An
// escape that names it stops the merge as a missing argument does.
extern const char unwritable_argument[];
extern unsigned argument_code_page;

// out_fd is closed when the merge finishes; err_fd only gets messages.
void start_merge(merge_state *merge, int out_fd, int err_fd, int argc, char *const argv[],
                 int control, int offset);
// Merges one piece of input; merge_failed stops the merge, and nothing more may be fed.
int merge_block(merge_state *merge, const char *bytes, std::size_t count);
// Ends the merge at the end of input: writes what is left, closes the output, and
// returns the final status.
int finish_merge(merge_state *merge, int status);

// One whole merge from in_fd to out_fd, with messages on err_fd.
int merge_streams(int in_fd, int out_fd, int err_fd, int argc, char *const argv[], int control,
                  int offset);
// The merge as the program runs it, over the standard descriptors.
int run_merge(int argc, char *const argv[], int control, int offset);

#endif
