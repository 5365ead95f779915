// The substitution filter, a block at a time: reads what has arrived, copies the runs
// between escapes, and writes each merged block to the output descriptor before reading on.
#include "merge.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <unistd.h>

#include "byte_vector.h"
#include "descriptors.h"
#include "escapes_avx512.h"
#include "merge_state.h"
#include "outcome.h"

namespace {

// The number a selector byte names (1 to 35), or 0 when the byte names nothing.
int selector_number(int byte) {
    if (byte >= '1' && byte <= '9') return byte - '0';
    if (byte >= 'A' && byte <= 'Z') return byte - 'A' + 10;
    if (byte >= 'a' && byte <= 'z') return byte - 'a' + 10;
    return 0;
}

// Hands bytes to the output descriptor. After the first failure nothing more is tried,
// so the first reason is the one reported. Once a merge has sent a block and has more
// to send, it is a stream worth a wider pipe; a small merge leaves the pipe as it found it.
void send(merge_state *merge, const char *bytes, std::size_t count) {
    if (count == 0 || merge->write_errno != 0) return;
    if (!merge->pipe_widened && merge->out_sent >= merge_output_size) {
        widen_pipe(merge->out_fd);
        merge->pipe_widened = true;
    }
    merge->write_errno = merge->write_out(merge->out_fd, bytes, count);
    merge->out_sent += count;
}

// Sends everything merged so far, so that output follows input.
void send_block(merge_state *merge) {
    send(merge, merge->out_bytes, merge->out_used);
    merge->out_used = 0;
}

// Collects output in the block; a piece that does not fit sends the block first, and
// one of half a block or more is sent as it is, without a copy. Kept small so that it
// is inlined in the scanning loop.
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

// An escape named an argument that was not given, or one that could not be given exactly.
void report_missing(merge_state *merge, unsigned char selector) {
    send_block(merge);
    char argument[] = "Argument X ";
    *std::strchr(argument, 'X') =
        static_cast<char>(selector >= 'a' && selector <= 'z' ? selector - 'a' + 'A' : selector);
    if (merge->kind[selector] == unwritable_argument)
        report_quitting(merge->err_fd, argument, merge->unwritable_reason);
    else
        report_quitting(merge->err_fd, argument, "is missing");
}

// Replaces one escape; status_failed when the selector names an argument it cannot write.
inline exit_status substitute(merge_state *merge, unsigned char selector) {
    escape_kind kind = merge->kind[selector];
    if (kind == missing_argument || kind == unwritable_argument) {
        report_missing(merge, selector);
        return status_failed;
    }
    emit(merge, merge->replacement[selector], merge->replacement_size[selector]);
    return status_ok;
}

// Finds each control character with memchr and copies the runs between: the whole
// merge where there are no vectors, and the last few bytes of a block where there are.
// The run from `next` holds no control character before `scanned`.
exit_status merge_plain(merge_state *merge, const char *next, const char *scanned,
                        const char *end) {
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
        if (substitute(merge, static_cast<unsigned char>(mark[1])) != status_ok)
            return status_failed;
        next = mark + 2;
        scanned = next;
    }
    return status_ok;
}

#if TOLVAK_VECTOR
// Runs up to short_run or long_run bytes long are copied with whole vector stores, the
// bytes past the run overwritten by what follows it: the short copy where escapes stand
// close together, the long one, which stores more but decides less often, where they
// stand far apart (doc/performance.md has bench/merge_speed's figures for each).
constexpr int short_run = 4 * vector_size;
constexpr int long_run = 8 * vector_size;
// Escapes that stand this many bytes apart on average call for the long copy.
constexpr std::size_t far_apart = 32;

// A run starts below the block's end and stores up to long_run bytes, so it reaches
// long_run - 1 bytes past it; a short replacement then stores replacement_pad more.
static_assert(output_slack >= long_run - 1 + replacement_pad,
              "the output block's slack must take a run's copy and a short replacement");

// Where the vector scanners write: `out` runs ahead of merge->out_used, which is brought
// up to date before anything else writes to the block.
struct vector_output {
    char *start;
    char *full; // the slack takes what goes past
    char *at;
};

// Copies `size` bytes with the baseline's vectors.
struct vector_copies {
    template <int size> static void copy(char *to, const char *from) {
        for (int part = 0; part < size; part += vector_size)
            store_vector(to + part, load_vector(from + part));
    }
};

#if TOLVAK_INDEXED
// Copies `size` bytes with the widest stores that the function it is inlined into is
// compiled for: a copy of known size is made of whole moves, not a call.
struct whole_copies {
    template <int size> static void copy(char *to, const char *from) {
        std::memcpy(to, from, size);
    }
};
#endif

// Takes the escape at `mark`: a run of up to run_copy bytes and a short replacement cost
// a few whole vector stores, and longer runs go out through emit, so input without
// escapes is written without a copy. False when the selector names an argument it
// cannot write.
template <int run_copy, class copies>
__attribute__((always_inline)) inline bool take_escape(merge_state *merge, vector_output *out,
                                                       const char **next, const char *mark) {
    auto run = static_cast<std::size_t>(mark - *next);
    if (__builtin_expect(out->at >= out->full, 0)) {
        merge->out_used = static_cast<std::size_t>(out->at - out->start);
        send_block(merge);
        out->at = out->start;
    }
    if (__builtin_expect(run <= run_copy, 1)) {
        copies::template copy<run_copy>(out->at, *next);
        out->at += run;
    } else {
        merge->out_used = static_cast<std::size_t>(out->at - out->start);
        emit(merge, *next, run);
        out->at = out->start + merge->out_used;
    }
    std::size_t selector = static_cast<unsigned char>(mark[1]);
    *next = mark + 2;
    std::size_t short_size = merge->short_size[selector];
    if (__builtin_expect(short_size <= replacement_pad, 1)) {
        copies::template copy<replacement_pad>(out->at, merge->padded_replacement[selector]);
        out->at += short_size;
        return true;
    }
    merge->out_used = static_cast<std::size_t>(out->at - out->start);
    if (substitute(merge, static_cast<unsigned char>(selector)) != status_ok) return false;
    out->at = out->start + merge->out_used;
    return true;
}

// The vector scanners take stretches of scan_size bytes up to `last`, which leaves room
// for a run's copy from the last stretch's last byte, and for the selector after that
// byte; the plain scanner takes what is left.
template <int run_copy> const char *last_stretch(const char *end) {
    return end - scan_size - run_copy - 1;
}

// Finds every control character of a stretch with one compare, then takes the escapes
// from the mask lowest first. Stops where less than a stretch and a run's copy are left,
// with `*run_start` at the run not yet written, and returns how far that run is known to
// hold no control character; null when a selector names an argument it cannot write.
// Adds the escapes it took to *escapes.
template <int run_copy>
const char *merge_stretches(merge_state *merge, const char **run_start, const char *end,
                            std::size_t *escapes) {
    const char *next = *run_start;
    if (end - next < scan_size + run_copy + 1) return next;
    const char *const last = last_stretch<run_copy>(end);
    std::size_t taken = 0;
    const byte_vector control = splat(merge->control);
    vector_output out = {merge->out_bytes, merge->out_bytes + merge_output_size,
                         merge->out_bytes + merge->out_used};
    const char *stretch = next;
    for (; stretch <= last; stretch += scan_size) {
        std::uint64_t mask = matches(stretch, control);
        // A selector at the start of the stretch went with the escape before it.
        if (next > stretch) mask &= ~std::uint64_t{0} << match_bits_per_byte;
        while (mask != 0) {
            int at = first_match(mask);
            mask = without_pair(mask, at);
            ++taken;
            if (!take_escape<run_copy, vector_copies>(merge, &out, &next, stretch + at))
                return nullptr;
        }
    }
    merge->out_used = static_cast<std::size_t>(out.at - out.start);
    *run_start = next;
    *escapes += taken;
    return next < stretch ? stretch : next;
}

#if TOLVAK_INDEXED
// An escape's place in the index is its offset from the start of its chunk.
static_assert(chunk_stretches * scan_size <= 65536, "a chunk's offsets must fit 16 bits");

// As merge_stretches with the short copy, but finds the escapes of a chunk of stretches
// first and then takes them in one loop, whose end the processor mispredicts once a
// chunk rather than once a stretch; each run and replacement is copied with one store.
TOLVAK_AVX512_TARGET const char *merge_indexed(merge_state *merge, const char **run_start,
                                               const char *end, std::size_t *escapes) {
    constexpr int run_copy = short_run;
    const char *next = *run_start;
    if (end - next < scan_size + run_copy + 1) return next;
    const char *const last = last_stretch<run_copy>(end);
    vector_output out = {merge->out_bytes, merge->out_bytes + merge_output_size,
                         merge->out_bytes + merge->out_used};
    bool selector_first = false;
    const char *chunk = next;
    while (chunk <= last) {
        std::size_t stretches =
            std::min(chunk_stretches, static_cast<std::size_t>(last - chunk) / scan_size + 1);
        std::size_t found = find_escapes_avx512(chunk, stretches, merge->control, &selector_first,
                                                merge->escape_offsets);
        for (std::size_t escape = 0; escape < found; ++escape) {
            if (!take_escape<run_copy, whole_copies>(merge, &out, &next,
                                                     chunk + merge->escape_offsets[escape]))
                return nullptr;
        }
        *escapes += found;
        chunk += stretches * scan_size;
    }
    merge->out_used = static_cast<std::size_t>(out.at - out.start);
    *run_start = next;
    return next < chunk ? chunk : next;
}
#endif

// The vector path that suits the escapes of the block before, or the one a test pinned.
const char *merge_vectors(merge_state *merge, const char **run_start, const char *end,
                          std::size_t *escapes) {
    vector_path path = merge->path;
    if (path == path_chosen) {
        path = merge->escapes_far_apart ? path_long_copy
               : merge->indexed_here    ? path_indexed
                                        : path_short_copy;
    }
    switch (path) {
    case path_long_copy:
        return merge_stretches<long_run>(merge, run_start, end, escapes);
#if TOLVAK_INDEXED
    case path_indexed:
        return merge_indexed(merge, run_start, end, escapes);
#endif
    default:
        return merge_stretches<short_run>(merge, run_start, end, escapes);
    }
}
#endif

// What the escape with this selector byte does, and the text it writes.
void set_escape(merge_state *merge, unsigned char byte, int argc, char *const argv[]) {
    int number = selector_number(byte);
    char *padded = merge->padded_replacement[byte];
    std::memset(padded, 0, replacement_pad);
    const char *text = padded;
    std::size_t size = 0;
    escape_kind kind = short_replacement;
    if (number == 0) {
        padded[0] = static_cast<char>(byte); // a byte that names nothing stands for itself
        size = 1;
    } else if (number >= argc) {
        kind = missing_argument;
    } else if (argv[number] == nullptr) {
        kind = unwritable_argument;
    } else {
        text = argv[number];
        size = std::strlen(text);
        if (size <= replacement_pad)
            std::memcpy(padded, text, size);
        else
            kind = long_replacement;
    }
    merge->kind[byte] = kind;
    merge->replacement[byte] = text;
    merge->replacement_size[byte] = size;
    merge->short_size[byte] =
        static_cast<unsigned char>(kind == short_replacement ? size : replacement_pad + 1);
}

} // namespace

void start_merge(merge_state *merge, int out_fd, writer write_out, int err_fd, int argc,
                 char *const argv[], int control, const char *unwritable_reason) {
    merge->out_fd = out_fd;
    merge->write_out = write_out;
    merge->err_fd = err_fd;
    merge->control = static_cast<unsigned char>(control);
    merge->escape_open = false;
    merge->pipe_widened = false;
    merge->write_errno = 0;
    merge->out_used = 0;
    merge->out_sent = 0;
    merge->path = path_chosen;
    merge->indexed_here = indexed_scanner_available();
    merge->escapes_far_apart = false;
    merge->unwritable_reason = unwritable_reason;
    for (int byte = 0; byte < 256; ++byte)
        set_escape(merge, static_cast<unsigned char>(byte), argc, argv);
}

exit_status merge_block(merge_state *merge, const char *bytes, std::size_t count) {
    const char *next = bytes;
    const char *end = bytes + count;
    if (merge->escape_open && next < end) {
        merge->escape_open = false;
        if (substitute(merge, static_cast<unsigned char>(*next++)) != status_ok)
            return status_failed;
    }
#if TOLVAK_VECTOR
    std::size_t escapes = 0;
    const char *scanned = merge_vectors(merge, &next, end, &escapes);
    if (scanned == nullptr) return status_failed;
    merge->escapes_far_apart = escapes * far_apart < count;
#else
    const char *scanned = next;
#endif
    if (merge_plain(merge, next, scanned, end) != status_ok) return status_failed;
    send_block(merge);
    return merge->write_errno == 0 ? status_ok : status_failed;
}

bool indexed_scanner_available() {
#if TOLVAK_INDEXED
    return avx512_available();
#else
    return false;
#endif
}

const char *scanner_name() {
    if (indexed_scanner_available()) return "SSE2 and AVX-512 VBMI2";
#if TOLVAK_VECTOR && defined(__SSE2__)
    return "SSE2";
#elif TOLVAK_VECTOR
    return "NEON";
#else
    return "plain";
#endif
}

exit_status finish_merge(merge_state *merge, exit_status status) {
    // Input that ends right after the control character fails without a message.
    if (merge->escape_open) status = status_failed;
    // Every block was sent as it ended; closing can be the first news of lost output.
    // An output that was never open (EBADF) lost nothing, since any write to it would
    // have failed first.
    if (close(merge->out_fd) != 0 && errno != EBADF && merge->write_errno == 0)
        merge->write_errno = errno;
    if (merge->write_errno != 0) {
        report_quitting(merge->err_fd,
                        "Cannot write standard output: ", std::strerror(merge->write_errno));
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
        // it is widened as the output's is, so that tolvak and its producer take turns
        // less often; a small merge leaves the pipe as it found it.
        if (in_read <= merge_block_size && in_read + got > merge_block_size)
            widen_pipe(STDIN_FILENO);
        in_read += got;
        if (merge_block(&merge, in_bytes, got) != status_ok)
            return finish_merge(&merge, status_failed);
    }
}
