// The descriptor layer: EINTR is retried, a descriptor left non-blocking is waited on,
// and a write goes on after a partial count, so that only real failures reach the merge.
#include "descriptors.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#ifdef _WIN32
#include <cstdlib>
#include <cstring>
#include <io.h>
#include <winerror.h>
#else
#include <poll.h>
#endif

namespace {

// The size asked for where standard output is a pipe: within the default limit on
// what an unprivileged process may set.
constexpr int wide_pipe_size = 1024 * 1024;

// Whether a call failed only because the descriptor is non-blocking and not ready. A
// parent may leave a shared descriptor so; its flags are not ours to change.
bool not_ready(int error) {
#if defined(EWOULDBLOCK) && EWOULDBLOCK != EAGAIN
    if (error == EWOULDBLOCK) return true;
#endif
    return error == EAGAIN;
}

// Sleeps until fd can be read, or written; 0, or why it cannot be waited on. Windows' C
// runtime has no non-blocking descriptors, so there a not-ready call stays a failure.
int wait_for(int fd, bool writing) {
#ifdef _WIN32
    (void)fd;
    (void)writing;
    return EAGAIN;
#else
    pollfd watched{fd, static_cast<short>(writing ? POLLOUT : POLLIN), 0};
    while (poll(&watched, 1, -1) < 0)
        if (errno != EINTR) return errno;
    return 0;
#endif
}

// Why the last write failed. Windows' C runtime reports a pipe whose reader has gone
// as an invalid argument; it is a broken pipe, and is named so. Which system error lies
// beneath depends on the pipe's state when the reader left.
int write_failure() {
#ifdef _WIN32
    unsigned long system_error = _doserrno;
    if (errno == EINVAL && (system_error == ERROR_NO_DATA || system_error == ERROR_BROKEN_PIPE ||
                            system_error == ERROR_PIPE_NOT_CONNECTED))
        return EPIPE;
#endif
    return errno;
}

// Writes all of the bytes as they are; 0, or why writing failed.
int write_bytes(int fd, const char *bytes, std::size_t count) {
    while (count > 0) {
        auto put = write(fd, bytes, count);
        if (put > 0) {
            bytes += put;
            count -= static_cast<std::size_t>(put);
            continue;
        }
        // A write that takes nothing and reports nothing would be retried for ever.
        if (put == 0) return EIO;
        int error = write_failure();
        if (error == EINTR) continue;
        if (!not_ready(error)) return error;
        if (int wait_error = wait_for(fd, true)) return wait_error;
    }
    return 0;
}

#ifdef _WIN32
// The descriptor whose line ends are made here, or -1. The C runtime's text mode would
// make them too, but through a small buffer of its own, cutting each block into writes
// of a few KiB; here each buffer-full goes out with one write, and a write of up to
// 512 KiB fits in one even where every byte is a line end.
int crlf_fd = -1;
char crlf_bytes[std::size_t{1024} * 1024];

// Writes the bytes with every LF as CR LF, as text mode does, even after a CR.
int write_crlf(int fd, const char *bytes, std::size_t count) {
    const char *const end = bytes + count;
    std::size_t used = 0;
    while (bytes < end) {
        std::size_t room = sizeof crlf_bytes - used;
        if (room < 2) { // a line end needs two bytes
            if (int error = write_bytes(fd, crlf_bytes, used)) return error;
            used = 0;
            continue;
        }
        if (*bytes == '\n') {
            crlf_bytes[used++] = '\r';
            crlf_bytes[used++] = '\n';
            ++bytes;
            continue;
        }
        auto span = static_cast<std::size_t>(end - bytes);
        if (span > room) span = room;
        const auto *line_end = static_cast<const char *>(std::memchr(bytes, '\n', span));
        auto run = line_end != nullptr ? static_cast<std::size_t>(line_end - bytes) : span;
        std::memcpy(crlf_bytes + used, bytes, run);
        used += run;
        bytes += run;
    }
    return write_bytes(fd, crlf_bytes, used);
}
#endif

} // namespace

#ifdef _WIN32
void write_line_ends_as_crlf(int fd) {
    _setmode(fd, _O_BINARY);
    crlf_fd = fd;
}
#endif

int read_some(int fd, char *bytes, std::size_t count, std::size_t *got) {
    for (;;) {
        auto read_now = read(fd, bytes, count);
        if (read_now >= 0) {
            *got = static_cast<std::size_t>(read_now);
            return 0;
        }
        int error = errno;
        if (error == EINTR) continue;
        if (!not_ready(error)) return error;
        if (int wait_error = wait_for(fd, false)) return wait_error;
    }
}

int write_all(int fd, const char *bytes, std::size_t count) {
#ifdef _WIN32
    if (fd == crlf_fd) return write_crlf(fd, bytes, count);
#endif
    return write_bytes(fd, bytes, count);
}

// A pipe wider than the default lets the reader take larger pieces, so that the two
// processes take turns less often. Only ever grows it.
void widen_pipe(int fd) {
#ifdef F_SETPIPE_SZ
    int size = fcntl(fd, F_GETPIPE_SZ);
    if (size >= 0 && size < wide_pipe_size) fcntl(fd, F_SETPIPE_SZ, wide_pipe_size);
#else
    (void)fd;
#endif
}
