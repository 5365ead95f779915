// The substitution filter: reads input in blocks as it arrives, copies the runs between
// escapes, and hands each merged block to the output stream before reading on.
#include "merge.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace {

// The number a selector byte names (1 to 35), or 0 when the byte names nothing.
int selector_number(int byte) {
    if (byte >= '1' && byte <= '9') return byte - '0';
    if (byte >= 'A' && byte <= 'Z') return byte - 'A' + 10;
    if (byte >= 'a' && byte <= 'z') return byte - 'a' + 10;
    return 0;
}

// Writes straight to the stream; after the first failure nothing more is tried,
// so the first reason is the one reported.
void write_out(merge_state *merge, const char *bytes, std::size_t count) {
    if (merge->write_errno != 0 || count == 0) return;
    errno = 0;
    if (std::fwrite(bytes, 1, count, merge->out) != count) merge->write_errno = errno ? errno : EIO;
}

void write_buffered(merge_state *merge) {
    write_out(merge, merge->out_bytes, merge->out_used);
    merge->out_used = 0;
}

// Hands everything merged so far on, so that output follows input.
void pass_on(merge_state *merge) {
    write_buffered(merge);
    if (merge->write_errno == 0) {
        errno = 0;
        if (std::fflush(merge->out) != 0) merge->write_errno = errno ? errno : EIO;
    }
}

// A piece that does not fit, or is large enough to skip the copy, goes out directly.
void emit_outside(merge_state *merge, const char *bytes, std::size_t count) {
    write_buffered(merge);
    if (count >= sizeof merge->out_bytes / 2) {
        write_out(merge, bytes, count);
        return;
    }
    std::memcpy(merge->out_bytes, bytes, count);
    merge->out_used = count;
}

// Collects output in the block; kept small so that it is inlined in the scanning loop.
inline void emit(merge_state *merge, const char *bytes, std::size_t count) {
    if (count > sizeof merge->out_bytes - merge->out_used || count >= sizeof merge->out_bytes / 2) {
        emit_outside(merge, bytes, count);
        return;
    }
    std::memcpy(merge->out_bytes + merge->out_used, bytes, count);
    merge->out_used += count;
}

void report_missing(merge_state *merge, unsigned char selector) {
    pass_on(merge);
    int folded = selector >= 'a' && selector <= 'z' ? selector - 'a' + 'A' : selector;
    std::fprintf(merge->err, "Argument %c is missing.  TOLVAK quitting.\n", folded);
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

void start_merge(merge_state *merge, FILE *out, FILE *err, int argc, char *const argv[],
                 int control, int offset) {
    merge->out = out;
    merge->err = err;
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
        merge->replacement[byte] = text;
        merge->replacement_size[byte] = number == 0 ? 1 : text != nullptr ? std::strlen(text) : 0;
    }
}

int merge_block(merge_state *merge, const char *bytes, std::size_t count) {
    const char *next = bytes;
    const char *end = bytes + count;
    if (merge->escape_open && next < end) {
        merge->escape_open = false;
        if (substitute(merge, static_cast<unsigned char>(*next++)) != merge_ok) return merge_failed;
    }
    while (next < end) {
        const char *mark = static_cast<const char *>(
            std::memchr(next, merge->control, static_cast<std::size_t>(end - next)));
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
    }
    pass_on(merge);
    return merge->write_errno == 0 ? merge_ok : merge_failed;
}

int finish_merge(merge_state *merge, int status) {
    // Input that ends right after the control character fails without a message.
    if (merge->escape_open) status = merge_failed;
    pass_on(merge);
    if (merge->write_errno != 0) {
        std::fprintf(merge->err, "Cannot write standard output: %s.  TOLVAK quitting.\n",
                     std::strerror(merge->write_errno));
        return merge_failed;
    }
    return status;
}

int merge_streams(FILE *in, FILE *out, FILE *err, int argc, char *const argv[], int control,
                  int offset) {
    merge_state merge;
    start_merge(&merge, out, err, argc, argv, control, offset);
    char in_bytes[merge_block_size];
    int fd = fileno(in);
    for (;;) {
        // read() returns what has arrived, so a slow producer's output is merged at once.
        long got = read(fd, in_bytes, sizeof in_bytes);
        if (got == 0) return finish_merge(&merge, merge_ok);
        if (got < 0) {
            if (errno == EINTR) continue;
            int reason = errno;
            finish_merge(&merge, merge_failed);
            std::fprintf(err, "Cannot read standard input: %s.  TOLVAK quitting.\n",
                         std::strerror(reason));
            return merge_failed;
        }
        if (merge_block(&merge, in_bytes, static_cast<std::size_t>(got)) != merge_ok)
            return finish_merge(&merge, merge_failed);
    }
}

int run_merge(int argc, char *const argv[], int control, int offset) {
    return merge_streams(stdin, stdout, stderr, argc, argv, control, offset);
}
