// The descriptor layer on Windows: its C runtime's errors, and the CR LF of text.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <winerror.h>

#include "descriptors.h"
#include "descriptors_platform.h"

namespace {

// Where text is put together with its CR LF. The C runtime's text mode would make them
// too, but through a small buffer of its own, cutting each call's bytes into writes of a few
// KiB; here each buffer-full goes out with one write, and a write of up to 512 KiB fits
// in one even where every byte is a line end.
char crlf_bytes[std::size_t{1024} * 1024];

} // namespace

// Windows' C runtime has no non-blocking descriptors, so a not-ready call stays a failure.
int wait_until_ready(int fd, bool writing) {
    (void)fd;
    (void)writing;
    return EAGAIN;
}

// The C runtime reports a pipe whose reader has gone as an invalid argument; it is a
// broken pipe, and is named so. Which system error lies beneath depends on the pipe's
// state when the reader left.
int write_failure() {
    unsigned long system_error = _doserrno;
    if (errno == EINVAL && (system_error == ERROR_NO_DATA || system_error == ERROR_BROKEN_PIPE ||
                            system_error == ERROR_PIPE_NOT_CONNECTED))
        return EPIPE;
    return errno;
}

// Every LF becomes CR LF, as in text mode, even after a CR.
int write_text(int fd, const char *bytes, std::size_t count) {
    const char *const end = bytes + count;
    std::size_t used = 0;
    while (bytes < end) {
        std::size_t room = sizeof crlf_bytes - used;
        if (room < 2) { // a line end needs two bytes
            if (int error = write_all(fd, crlf_bytes, used)) return error;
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
    return write_all(fd, crlf_bytes, used);
}

// Windows' pipes have no width to ask for.
void widen_pipe(int fd) { (void)fd; }
