// The descriptor layer on POSIX systems: poll for a descriptor left non-blocking, text
// as it is, and Linux's pipe width.
#include <cerrno>
#include <fcntl.h>
#include <poll.h>

#include "descriptors.h"
#include "descriptors_platform.h"

namespace {

// The size asked for where a standard stream is a pipe, and no more than the speed needs
// (doc/performance.md): every widened pipe counts against its user's allowance of pipe
// memory, and once that is spent the user's new pipes are narrowed.
constexpr int wide_pipe_size = 512 * 1024;

} // namespace

int wait_until_ready(int fd, bool writing) {
    pollfd watched{fd, static_cast<short>(writing ? POLLOUT : POLLIN), 0};
    while (poll(&watched, 1, -1) < 0)
        if (errno != EINTR) return errno;
    return 0;
}

int write_failure() { return errno; }

int write_text(int fd, const char *bytes, std::size_t count) { return write_all(fd, bytes, count); }

// A pipe wider than the default lets each end take larger pieces, so that the two
// processes take turns less often. Only ever grows it.
void widen_pipe(int fd) {
#ifdef F_SETPIPE_SZ
    int size = fcntl(fd, F_GETPIPE_SZ);
    if (size >= 0 && size < wide_pipe_size) fcntl(fd, F_SETPIPE_SZ, wide_pipe_size);
#else
    (void)fd;
#endif
}
