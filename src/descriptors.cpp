// The descriptor layer: EINTR is retried, a descriptor left non-blocking is waited on,
// and a write goes on after a partial count, so that only real failures reach the merge.
#include "descriptors.h"

#include <cerrno>
#include <unistd.h>

#include "descriptors_platform.h"

namespace {

// Whether a call failed only because the descriptor is non-blocking and not ready. A
// parent may leave a shared descriptor so; its flags are not ours to change.
bool not_ready(int error) {
#if defined(EWOULDBLOCK) && EWOULDBLOCK != EAGAIN
    if (error == EWOULDBLOCK) return true;
#endif
    return error == EAGAIN;
}

} // namespace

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
        if (int wait_error = wait_until_ready(fd, false)) return wait_error;
    }
}

int write_all(int fd, const char *bytes, std::size_t count) {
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
        if (int wait_error = wait_until_ready(fd, true)) return wait_error;
    }
    return 0;
}
