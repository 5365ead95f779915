// The substitution filter: reads input in blocks as it arrives, copies the runs between
// escapes, and writes each merged block to the output descriptor before reading on.
#include "merge.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "byte_vector.h"
#include "descriptors.h"

const char unwritable_argument[] = "";
unsigned argument_code_page = 0;

namespace {

// The sizes that mark an escape that cannot be replaced: larger than any padded one.
constexpr std::size_t missing_size = SIZE_MAX;
constexpr std::size_t unwritable_size = SIZE_MAX - 1;

// The number a selector byte names (1 to 35), or 0 when the byte names nothing.
int selector_number(int byte) {
    if (byte >= '1' && byte <= '9') return byte - '0';
    if (byte >= 'A' && byte <= 'Z') return byte - 'A' + 10;
    if (byte >= 'a' && byte <= 'z') return byte - 'a' + 10;
    return 0;
}

// One line on standard error; if that fails there is nowhere left to say so.
void report(int err_fd, const char *line) { write_all(err_fd, line, std::strlen(line)); }

void report_failure(int err_fd, const char *what, int reason) {
    char line[256];
    std::snprintf(line, sizeof line, "Cannot %s: %s.  TOLVAK quitting.\n", what,
                  std::strerror(reason));
    report(err_fd, line);
}

// After the first failure nothing more is tried, so the first reason is the one reported.
void write_out(merge_state *merge, const char *bytes, std::size_t count) {
    if (merge->write_errno == 0) merge->write_errno = write_all(merge->out_fd, bytes, count);
}

// Hands everything merged so far on, so that output follows input.
void pass_on(merge_state *merge) {
    write_out(merge, merge->out_bytes, merge->out_used);
    merge->out_used = 0;
}

// A piece that does not fit, or is large enough to skip the copy, goes out directly.
void emit_outside(merge_state *merge, const char *bytes, std::size_t count) {
    pass_on(merge);
    if (count >= merge_output_size / 2) {
        write_out(merge, bytes, count);
        return;
    }
    std::memcpy(merge->out_bytes, bytes, count);
    merge->out_used = count;
}

// Collects output in the block; kept small so that it is inlined in the scanning loop.
inline void emit(merge_state *merge, const char *bytes, std::size_t count) {
    if (merge->out_used + count > merge_output_size || count >= merge_output_size / 2) {
        emit_outside(merge, bytes, count);
        return;
    }
    std::memcpy(merge->out_bytes + merge->out_used, bytes, count);
    merge->out_used += count;
}

// An escape named an argument that was not given, or one that could not be given exactly.
void report_missing(merge_state *merge, unsigned char selector) {
    pass_on(merge);
    int folded = selector >= 'a' && selector <= 'z' ? selector - 'a' + 'A' : selector;
    char line[96];
    if (merge->replacement_size[selector] == unwritable_size)
        std::snprintf(line, sizeof line,
                      "Argument %c cannot be written in code page %u.  TOLVAK quitting.\n", folded,
                      argument_code_page);
    else
        std::snprintf(line, sizeof line, "Argument %c is missing.  TOLVAK quitting.\n", folded);
    report(merge->err_fd, line);
}

// Replaces one escape; merge_failed when the selector names a missing argument.
inline int substitute(merge_state *merge, unsigned char selector) {
    const char *text = merge->replacement[selector];
    if (text == nullptr) {
        report_missing(merge, selector);
        return merge_failed;
    }
    emit(merge, text, merge->replacement_size[selector]);
    return merge_ok;
}

// Finds each control character with memchr and copies the runs between: the whole
// merge where there are no vectors, and the last few bytes of a block where there are.
// The run from `next` holds no control character before `scanned`.
int merge_plain(merge_state *merge, const char *next, const char *scanned, const char *end) {
    while (next < end) {
        const char *mark = static_cast<const char *>(
            std::memchr(scanned, merge->control, static_cast<std::size_t>(end - scanned)));
        if (mark == nullptr) {
            emit(merge, next, static_cast<std::size_t>(end - next));
            break;
        }
        emit(merge, next, static_cast<std::size_t>(mark - next));
        if (mark + 1 == end) {
            merge->escape_open = true;
            break;
        }
        if (substitute(merge, static_cast<unsigned char>(mark[1])) != merge_ok) return merge_failed;
        next = mark + 2;
        scanned = next;
    }
    return merge_ok;
}

#if TOLVAK_VECTOR
// Runs up to this long are copied with whole vector stores, the bytes past the run
// overwritten by what follows it.
constexpr int short_run = 4 * vector_size;

// Finds every control character of a stretch with one compare, then takes the escapes
// from the mask lowest first: a short run and a short replacement cost four and two
// vector stores, and longer runs go out through emit, so input without escapes is
// written without a copy. Stops where less than a stretch and a short run are left,
// with `*run_start` at the run not yet written, and returns how far that run is known
// to hold no control character; null when a selector names a missing argument.
const char *merge_vectors(merge_state *merge, const char **run_start, const char *end) {
    const char *next = *run_start;
    if (end - next < scan_size + short_run + 1) return next;
    // The last stretch leaves room for a short run's copy from its last byte, and for
    // the selector after that byte.
    const char *const last = end - scan_size - short_run - 1;
    const byte_vector control = splat(merge->control);
    char *const out_start = merge->out_bytes;
    char *const out_full = out_start + merge_output_size; // the slack takes what goes past
    char *out = out_start + merge->out_used;
    const char *stretch = next;
    for (; stretch <= last; stretch += scan_size) {
        std::uint64_t mask = matches(stretch, control);
        // A selector at the start of the stretch went with the escape before it.
        if (next > stretch) mask &= ~std::uint64_t{0} << match_bits_per_byte;
        while (mask != 0) {
            int at = first_match(mask);
            mask = without_pair(mask, at);
            const char *mark = stretch + at;
            auto run = static_cast<std::size_t>(mark - next);
            if (out >= out_full) {
                merge->out_used = static_cast<std::size_t>(out - out_start);
                pass_on(merge);
                out = out_start;
            }
            if (run <= short_run) {
                for (int part = 0; part < short_run; part += vector_size)
                    store_vector(out + part, load_vector(next + part));
                out += run;
            } else {
                merge->out_used = static_cast<std::size_t>(out - out_start);
                emit(merge, next, run);
                out = out_start + merge->out_used;
            }
            auto selector = static_cast<unsigned char>(mark[1]);
            next = mark + 2;
            std::size_t size = merge->replacement_size[selector];
            if (size <= replacement_pad) {
                const char *padded = merge->padded_replacement[selector];
                for (std::size_t part = 0; part < replacement_pad; part += vector_size)
                    store_vector(out + part, load_vector(padded + part));
                out += size;
                continue;
            }
            merge->out_used = static_cast<std::size_t>(out - out_start);
            if (substitute(merge, selector) != merge_ok) return nullptr;
            out = out_start + merge->out_used;
        }
    }
    merge->out_used = static_cast<std::size_t>(out - out_start);
    *run_start = next;
    return next < stretch ? stretch : next;
}
#endif

// Every byte value once, so that a byte that names nothing can stand for itself.
struct byte_table {
    char bytes[256];
};

constexpr byte_table every_byte() {
    byte_table table{};
    for (int byte = 0; byte < 256; ++byte) table.bytes[byte] = static_cast<char>(byte);
    return table;
}

constexpr byte_table byte_values = every_byte();

} // namespace

void start_merge(merge_state *merge, int out_fd, int err_fd, int argc, char *const argv[],
                 int control, int offset) {
    merge->out_fd = out_fd;
    merge->err_fd = err_fd;
    merge->control = static_cast<unsigned char>(control);
    merge->escape_open = false;
    merge->write_errno = 0;
    merge->out_used = 0;
    for (int byte = 0; byte < 256; ++byte) {
        int number = selector_number(byte);
        int position = number + offset;
        const char *text = number == 0       ? &byte_values.bytes[byte]
                           : position < argc ? argv[position]
                                             : nullptr;
        std::size_t size = number == 0                   ? 1
                           : text == nullptr             ? missing_size
                           : text == unwritable_argument ? unwritable_size
                                                         : std::strlen(text);
        if (size >= unwritable_size) text = nullptr;
        merge->replacement[byte] = text;
        merge->replacement_size[byte] = size;
        std::memset(merge->padded_replacement[byte], 0, replacement_pad);
        if (size <= replacement_pad) std::memcpy(merge->padded_replacement[byte], text, size);
    }
}

int merge_block(merge_state *merge, const char *bytes, std::size_t count) {
    const char *next = bytes;
    const char *end = bytes + count;
    if (merge->escape_open && next < end) {
        merge->escape_open = false;
        if (substitute(merge, static_cast<unsigned char>(*next++)) != merge_ok) return merge_failed;
    }
#if TOLVAK_VECTOR
    const char *scanned = merge_vectors(merge, &next, end);
    if (scanned == nullptr) return merge_failed;
#else
    const char *scanned = next;
#endif
    if (merge_plain(merge, next, scanned, end) != merge_ok) return merge_failed;
    pass_on(merge);
    return merge->write_errno == 0 ? merge_ok : merge_failed;
}

int finish_merge(merge_state *merge, int status) {
    // Input that ends right after the control character fails without a message.
    if (merge->escape_open) status = merge_failed;
    pass_on(merge);
    // Closing can be the first news of lost output. An output that was never open
    // (EBADF) lost nothing, since any write to it would have failed first.
    if (close(merge->out_fd) != 0 && errno != EBADF && merge->write_errno == 0)
        merge->write_errno = errno;
    if (merge->write_errno != 0) {
        report_failure(merge->err_fd, "write standard output", merge->write_errno);
        return merge_failed;
    }
    return status;
}

int merge_streams(int in_fd, int out_fd, int err_fd, int argc, char *const argv[], int control,
                  int offset) {
    widen_pipe(out_fd);
    // Static rather than on the stack, which may be limited to a few pages: the loader
    // zero-fills these, and they cost nothing until touched.
    static merge_state merge;
    static char in_bytes[merge_block_size];
    start_merge(&merge, out_fd, err_fd, argc, argv, control, offset);
    for (;;) {
        // What has arrived is merged at once, so output follows a slow producer.
        std::size_t got = 0;
        if (int reason = read_some(in_fd, in_bytes, sizeof in_bytes, &got)) {
            finish_merge(&merge, merge_failed);
            report_failure(err_fd, "read standard input", reason);
            return merge_failed;
        }
        if (got == 0) return finish_merge(&merge, merge_ok);
        if (merge_block(&merge, in_bytes, got) != merge_ok)
            return finish_merge(&merge, merge_failed);
    }
}

int run_merge(int argc, char *const argv[], int control, int offset) {
    return merge_streams(STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO, argc, argv, control, offset);
}
