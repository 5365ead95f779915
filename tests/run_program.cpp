// Runs the built program in a child process and collects what it writes, with a hang guard.
#include "run_program.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <sstream>
#include <sys/resource.h>
#ifdef __linux__
#include <sys/personality.h>
#endif
#include <sys/wait.h>
#include <unistd.h>

namespace {

// How long a late reader leaves the output unread, and the pause between trickled lines.
constexpr auto late_reader_delay = std::chrono::milliseconds(500);
constexpr auto trickle_pause = std::chrono::milliseconds(40);

const char *windows_program() {
    const char *program = std::getenv("TOLVAK_WINDOWS_PROGRAM");
    return program && *program ? program : nullptr;
}

// An environment variable, or else what the build says.
std::string setting(const char *name, const char *built) {
    const char *value = std::getenv(name);
    return value && *value ? value : built;
}

// The words that start a program built for another processor, or that watch it run.
std::vector<std::string> launcher_words() {
    std::vector<std::string> words;
    std::istringstream launcher(setting("TOLVAK_LAUNCHER", TOLVAK_BUILT_LAUNCHER));
    for (std::string word; launcher >> word;) words.push_back(word);
    return words;
}

std::vector<std::string> command_line(const std::vector<std::string> &args) {
    std::vector<std::string> words;
    if (const char *exe = windows_program()) {
        words = {setting("TOLVAK_WINE", "wine"), exe};
    } else {
        words = launcher_words();
        words.push_back(program_under_test());
    }
    words.insert(words.end(), args.begin(), args.end());
    return words;
}

// Puts fd at target for the program. A runner started without standard streams may get
// a pipe at that very number, and then only its close-on-exec flag has to go.
void place(int fd, int target) {
    if (fd == target)
        fcntl(target, F_SETFD, 0);
    else
        dup2(fd, target);
}

[[noreturn]] void exec_child(const std::vector<std::string> &words, int in_fd, int out_fd,
                             int err_fd, const char *directory, std::size_t stack_limit) {
    std::signal(SIGPIPE, SIG_DFL);  // the test runner ignores it; the program must not inherit that
    setenv("WINEDEBUG", "-all", 1); // Wine's own diagnostics would mix with the program's
    // Wine reads the arguments' bytes in the locale's encoding: UTF-8, as the tables are
    // written. Its ANSI code page for C.UTF-8 is 1252.
    if (runs_on_windows()) setenv("LC_ALL", setting("TOLVAK_WINE_LOCALE", "C.UTF-8").c_str(), 1);
    if (directory && chdir(directory) != 0) _exit(126);
    if (stack_limit != 0) {
        rlimit limit{stack_limit, stack_limit};
        if (setrlimit(RLIMIT_STACK, &limit) != 0) _exit(126);
        // Within a small limit, the environment's size and the kernel's random offset of
        // the stack would decide whether even the loader fits. Without both, each run
        // takes the same stack, so that the row measures the program alone.
        clearenv();
#ifdef __linux__
        if (personality(ADDR_NO_RANDOMIZE) == -1) _exit(126);
#endif
    }
    place(in_fd, 0);
    if (out_fd < 0)
        close(1);
    else
        place(out_fd, 1);
    place(err_fd, 2);
    std::vector<char *> argv;
    for (const std::string &word : words) argv.push_back(const_cast<char *>(word.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
}

// A descriptor that reads text from the start of a file of its own, which is gone once
// the descriptor is closed; -1 where none can be made.
int file_holding(const std::string &text) {
    FILE *file = std::tmpfile();
    if (file == nullptr) return -1;
    bool whole =
        std::fwrite(text.data(), 1, text.size(), file) == text.size() && std::fflush(file) == 0;
    int fd = whole ? fcntl(fileno(file), F_DUPFD_CLOEXEC, 0) : -1;
    std::fclose(file);
    if (fd >= 0 && lseek(fd, 0, SEEK_SET) != 0) {
        close(fd);
        fd = -1;
    }
    return fd;
}

bool read_into(int fd, std::string &sink) {
    char bytes[65536];
    ssize_t got = read(fd, bytes, sizeof bytes);
    if (got > 0) sink.append(bytes, static_cast<size_t>(got));
    return got > 0;
}

} // namespace

scratch_folder::scratch_folder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tolvak-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

scratch_folder::~scratch_folder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

bool make_pipe(int fds[2]) {
    if (pipe(fds) != 0) return false;
    fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    fcntl(fds[1], F_SETFD, FD_CLOEXEC);
    return true;
}

int pipe_width_of(int fd) {
#ifdef F_GETPIPE_SZ
    return fcntl(fd, F_GETPIPE_SZ);
#else
    (void)fd;
    return 0;
#endif
}

bool set_pipe_width(int fd, int width) {
#ifdef F_SETPIPE_SZ
    return fcntl(fd, F_SETPIPE_SZ, width) == width;
#else
    (void)fd;
    (void)width;
    return false;
#endif
}

bool has_full_device() { return access(full_device, W_OK) == 0; }

pid_t start_program(const std::vector<std::string> &args, int in_fd, int out_fd, int err_fd,
                    const char *directory, std::size_t stack_limit) {
    pid_t pid = fork();
    if (pid == 0) exec_child(command_line(args), in_fd, out_fd, err_fd, directory, stack_limit);
    return pid;
}

std::string stack_limit_unavailable() {
#ifdef __linux__
    // Asked of a child, so that the runner's own later children keep their randomisation.
    pid_t pid = fork();
    if (pid == 0) _exit(personality(ADDR_NO_RANDOMIZE) == -1 ? 1 : 0);
    int wait_status = 0;
    if (pid < 0 || waitpid(pid, &wait_status, 0) != pid || status_from_wait(wait_status) != 0)
        return std::string(unavailable_here) +
               "the system refuses personality(ADDR_NO_RANDOMIZE), as a container's seccomp "
               "profile does, and without it the stack's random offset would decide the row";
#endif
    return "";
}

int status_from_wait(int wait_status) {
    if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
    return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
}

run_result run_program(const std::vector<std::string> &args, const std::string &input,
                       input_kind in, output_kind out, const char *directory,
                       std::size_t stack_limit, int pipe_width) {
    std::signal(SIGPIPE, SIG_IGN);
    int in_pipe[2], out_pipe[2], err_pipe[2];
    if (!make_pipe(in_pipe) || !make_pipe(out_pipe) || !make_pipe(err_pipe))
        return {"", "", -2, 0, 0};
    // A parent may hand the program descriptors in non-blocking mode.
    if (in == input_kind::trickled) fcntl(in_pipe[0], F_SETFL, O_NONBLOCK);
    if (out == output_kind::late_nonblocking) fcntl(out_pipe[1], F_SETFL, O_NONBLOCK);
    int child_in = in_pipe[0];
    if (in == input_kind::directory) child_in = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (in == input_kind::file) child_in = file_holding(input);
    const bool widths_set = pipe_width == 0 || (set_pipe_width(in_pipe[0], pipe_width) &&
                                                set_pipe_width(out_pipe[0], pipe_width));
    if (child_in < 0 || !widths_set) {
        for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]})
            close(fd);
        if (child_in >= 0 && child_in != in_pipe[0]) close(child_in);
        return {"", "", -2, 0, 0};
    }
    int child_out = out == output_kind::full     ? open(full_device, O_WRONLY | O_CLOEXEC)
                    : out == output_kind::closed ? -1
                                                 : out_pipe[1];
    int child_err = out == output_kind::errors_full ? open(full_device, O_WRONLY | O_CLOEXEC)
                    : out == output_kind::shared_with_errors ? out_pipe[1]
                                                             : err_pipe[1];

    pid_t pid = start_program(args, child_in, child_out, child_err, directory, stack_limit);
    // The input pipe's read end stays here, so that its width can be read once the
    // program has ended, when nothing it does can change it any more.
    const int kept_reader = in_pipe[0];
    close(out_pipe[1]);
    close(err_pipe[1]);
    if (child_in != in_pipe[0]) close(child_in);
    if (child_out >= 0 && child_out != out_pipe[1]) close(child_out);
    if (child_err != err_pipe[1] && child_err != out_pipe[1]) close(child_err);

    int writer = in_pipe[1];
    if (in == input_kind::directory || in == input_kind::file) {
        close(writer);
        writer = -1;
    }
    fcntl(in_pipe[1], F_SETFL, O_NONBLOCK);
    size_t written = 0;
    run_result result{"", "", -1, 0, 0};
    int readers = 2;
    auto started = std::chrono::steady_clock::now();
    auto deadline = started + std::chrono::milliseconds(hang_limit_ms);
    auto next_line = started + trickle_pause;
    for (auto now = started; readers > 0 && now < deadline;
         now = std::chrono::steady_clock::now()) {
        if (in == input_kind::endless && written == input.size()) written = 0;
        bool answered = in == input_kind::held_open && !result.out.empty();
        bool input_done = in == input_kind::text || in == input_kind::trickled || answered;
        if (writer >= 0 && input_done && written == input.size()) {
            close(writer);
            writer = -1;
        }
        // A trickle offers its next line only after a pause.
        bool offering = written < input.size() && (in != input_kind::trickled || now >= next_line);
        bool reading_out =
            out != output_kind::late_nonblocking || now >= started + late_reader_delay;
        pollfd fds[3] = {{reading_out ? out_pipe[0] : -1, POLLIN, 0},
                         {err_pipe[0], POLLIN, 0},
                         {offering ? writer : -1, POLLOUT, 0}};
        if (poll(fds, 3, in == input_kind::trickled ? 10 : 100) < 0) continue;
        for (int stream = 0; stream < 2; ++stream) {
            int &fd = stream == 0 ? out_pipe[0] : err_pipe[0];
            std::string &sink = stream == 0 ? result.out : result.err;
            if (fd < 0 || !(fds[stream].revents & (POLLIN | POLLHUP))) continue;
            bool more = read_into(fd, sink);
            if (stream == 0 && !more) result.pipe_size = pipe_width_of(fd);
            if (stream == 0 && out == output_kind::reader_leaves && more) sink.clear();
            if (!more || (stream == 0 && out == output_kind::reader_leaves)) {
                close(fd);
                fd = -1;
                --readers;
            }
        }
        if (writer >= 0 && (fds[2].revents & (POLLOUT | POLLERR))) {
            size_t offer = input.size() - written;
            if (in == input_kind::trickled) {
                offer = input.find('\n', written) + 1 - written; // npos + 1 is 0: all that is left
                if (offer == 0) offer = input.size() - written;
                next_line = now + trickle_pause;
            }
            ssize_t put = write(writer, input.data() + written, offer);
            if (put > 0) written += static_cast<size_t>(put);
            if (put < 0 && errno != EAGAIN) { // the program stopped reading
                close(writer);
                writer = -1;
            }
        }
    }
    if (readers > 0) kill(pid, SIGKILL);
    int wait_status = 0;
    waitpid(pid, &wait_status, 0);
    if (child_in == kept_reader) result.in_pipe_size = pipe_width_of(kept_reader);
    for (int fd : {kept_reader, writer, out_pipe[0], err_pipe[0]})
        if (fd >= 0) close(fd);
    if (readers == 0) result.status = status_from_wait(wait_status);
    return result;
}

std::string numbered_lines(int count, const char *escape) {
    std::string lines;
    for (int n = 1; n <= count; ++n) lines += "row " + std::to_string(n) + " " + escape + "\n";
    return lines;
}

testing::AssertionResult same_text(const std::string &got, const std::string &expected) {
    if (got == expected) return testing::AssertionSuccess();
    size_t at = 0;
    while (at < got.size() && at < expected.size() && got[at] == expected[at]) ++at;
    auto excerpt = [at](const std::string &text) {
        return testing::PrintToString(text.substr(at, 40));
    };
    return testing::AssertionFailure()
           << got.size() << " bytes where " << expected.size() << " were expected; from byte " << at
           << " got " << excerpt(got) << ", expected " << excerpt(expected);
}

std::string as_written(const std::string &text) {
    if (!runs_on_windows()) return text;
    std::string written;
    for (char byte : text) {
        if (byte == '\n') written += '\r';
        written += byte;
    }
    return written;
}

bool runs_on_windows() { return windows_program() != nullptr; }

std::string program_under_test() { return setting("TOLVAK_PROGRAM", TOLVAK_BUILT_PROGRAM); }

bool runs_directly() { return !runs_on_windows() && launcher_words().empty(); }
