// Runs the built program as a real process with real pipes, files and devices.
#ifndef TOLVAK_RUN_PROGRAM_H
#define TOLVAK_RUN_PROGRAM_H

#include <cstddef>
#include <gtest/gtest.h>
#include <string>
#include <sys/types.h>
#include <vector>

// What the program's standard input is.
enum class input_kind {
    text,         // a pipe carrying the given input, closed after it
    file,         // a file holding the given input
    directory,    // a directory, which cannot be read as a stream
    never_ending, // a pipe that stays open and silent until the program ends
    held_open,    // a pipe that carries the input and is closed only once output arrives
    endless,      // a pipe that carries the input again and again until the program stops
    trickled,     // a non-blocking pipe, empty at first, fed a line at a time with pauses
};

// What the program's standard output is.
enum class output_kind {
    pipe,               // captured
    full,               // /dev/full: every write fails for want of space
    errors_full,        // captured, while standard error goes to /dev/full
    closed,             // no standard output at all
    shared_with_errors, // captured, with standard error in the same pipe (2>&1)
    reader_leaves,      // a pipe whose reader takes a first piece, drops it and goes away
    late_nonblocking,   // captured from a non-blocking pipe whose reader starts late
};

// How long a run may take before it counts as hung, and is stopped.
constexpr int hang_limit_ms = 30000;

struct run_result {
    std::string out;
    std::string err;
    int status;       // the exit status; 128 + the signal if one ended it; -1 if it hung
    int pipe_size;    // the output pipe's size once the program's output ended, else 0
    int in_pipe_size; // the input pipe's size once the program ended, else 0
};

// Begins the reason of a row that skips because this machine or its user lacks what the
// row needs, rather than because the row is not for this platform or launcher:
// tools/test fails a stage in which such a skip appears.
constexpr const char *unavailable_here = "unavailable here: ";

// Where every write fails for want of space: Linux has it, not every system does.
constexpr const char *full_device = "/dev/full";
bool has_full_device();

// A pipe whose ends are closed on exec, so that no child holds a stray end open.
bool make_pipe(int fds[2]);

// The width of the pipe that fd is an end of, where the system tells it; else 0.
int pipe_width_of(int fd);

// Makes the pipe that fd is an end of `width` bytes wide; false where it cannot.
bool set_pipe_width(int fd, int width);

// A folder of a test's own under the system's temporary folder, removed with all it
// holds when the test is done.
class scratch_folder {
public:
    scratch_folder();
    ~scratch_folder();
    scratch_folder(const scratch_folder &) = delete;
    scratch_folder &operator=(const scratch_folder &) = delete;
    const char *path() const { return path_.c_str(); }
    std::string file(const char *name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// The program is the one built with these tests, or TOLVAK_PROGRAM, started through the
// build's emulator or the words in TOLVAK_LAUNCHER if any; or the Windows exe
// TOLVAK_WINDOWS_PROGRAM under Wine, or under the command TOLVAK_WINE names, in the
// locale TOLVAK_WINE_LOCALE (C.UTF-8 if unset). It runs in the given directory, or the
// runner's own. Where stack_limit is not 0, its stack is limited to that many bytes, and
// it starts with an empty environment and, on Linux, without address randomisation.
// Where pipe_width is not 0, its input and output pipes are that wide when it starts.
run_result run_program(const std::vector<std::string> &args, const std::string &input,
                       input_kind in = input_kind::text, output_kind out = output_kind::pipe,
                       const char *directory = nullptr, std::size_t stack_limit = 0,
                       int pipe_width = 0);

// Starts the program on the given descriptors (out_fd -1: standard output closed) and
// returns its process id; the caller waits for it.
pid_t start_program(const std::vector<std::string> &args, int in_fd, int out_fd, int err_fd,
                    const char *directory = nullptr, std::size_t stack_limit = 0);

// The exit status from waitpid's report, or 128 + the signal that ended the program.
int status_from_wait(int wait_status);

// Why a run with a stack limit cannot start the program as the limit needs, or "" where
// it can: the system may refuse to turn off address randomisation, as a container's
// seccomp profile does.
std::string stack_limit_unavailable();

// "row N " and the escape, for N from 1 to count, a line each: with "%1" a template
// that tells where its output went wrong, and with the argument's text what it merges to.
std::string numbered_lines(int count, const char *escape);

// Whether got is expected. A difference is told by the sizes and the first byte that
// differs: gtest's line diff of megabytes of output would need gigabytes of memory.
testing::AssertionResult same_text(const std::string &got, const std::string &expected);

// Whether the program under test is the Windows exe, whose standard streams are in text mode.
bool runs_on_windows();

// What a line end becomes on the way out: CR LF in the Windows exe's text mode.
std::string as_written(const std::string &text);

// The Linux program under test, and whether it runs with no launcher in between.
std::string program_under_test();
bool runs_directly();

#endif
