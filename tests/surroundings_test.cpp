// The program where its surroundings are unkind: a small stack, a pipe it may widen, a
// job stopped and continued mid-write, and calls that fail as strace makes them fail.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "run_program.h"

namespace {

TEST(small_stack, of_64_KiB_is_enough) {
    if (!runs_directly()) GTEST_SKIP() << "the limit would bind the launcher, not the program";
    const std::string why = stack_limit_unavailable();
    if (!why.empty()) GTEST_SKIP() << why;
    run_result result =
        run_program({"X"}, "ab%1\n", input_kind::text, output_kind::pipe, nullptr, 64 * 1024);
    EXPECT_EQ(result.out, "abX\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
}

// Whether strace can watch a program here: it may be missing, or a container may refuse
// it the ptrace it needs. Tried once, for every row that needs it.
bool strace_works() {
    static const bool works = std::system("strace -o /dev/null true >/dev/null 2>&1") == 0;
    return works;
}

// Why strace cannot run the program here, or "" where it can.
std::string strace_missing() {
    if (!runs_directly()) return "strace must watch the program itself";
    if (!strace_works())
        return std::string(unavailable_here) + "strace, and the ptrace it needs, for this row";
    return "";
}

// Runs the program under strace with the options given. LeakSanitizer cannot work under
// ptrace: the sanitizer build's program runs without it.
run_result run_under_strace(const std::string &options, const std::vector<std::string> &args,
                            const std::string &input, input_kind in = input_kind::text,
                            output_kind out = output_kind::pipe) {
    setenv("TOLVAK_LAUNCHER", ("env ASAN_OPTIONS=detect_leaks=0 strace " + options).c_str(), 1);
    run_result result = run_program(args, input, in, out);
    unsetenv("TOLVAK_LAUNCHER");
    return result;
}

// Runs the program under strace, which makes the calls that `injection` names fail.
run_result run_injected(const char *injection, const std::vector<std::string> &args,
                        const std::string &input, input_kind in = input_kind::text,
                        output_kind out = output_kind::pipe) {
    return run_under_strace(std::string("-o /dev/null ") + injection, args, input, in, out);
}

// The width of a pipe made here, and what it becomes when asked for the 512 KiB that
// tolvak asks for: the system's default, its limits and the user's allowance of pipe
// memory decide both, so each row compares with a pipe made beside it.
struct pipe_widths_here {
    int fresh;      // 0 where pipes have no width to ask for
    int widened;    // fresh, where the pipe cannot be widened
    bool wider_set; // whether a pipe can be made wider_width wide
};

// Wider than tolvak ever asks for, and as wide as Linux lets an ordinary user make one.
constexpr int wider_width = 1024 * 1024;

pipe_widths_here measure_pipe_widths() {
    int fds[2];
    if (!make_pipe(fds)) return {0, 0, false};
    const int fresh = pipe_width_of(fds[0]);
    set_pipe_width(fds[0], 512 << 10);
    const int widened = pipe_width_of(fds[0]);
    const bool wider_set = set_pipe_width(fds[0], wider_width);
    close(fds[0]);
    close(fds[1]);
    return {fresh, widened, wider_set};
}

// A merge through pipes, and the width each pipe ends with.
struct pipe_case {
    const char *name;
    std::vector<std::string> args;
    std::string input;
    std::string out;
    input_kind in;     // a pipe (text), or a file
    bool handed_wider; // both pipes are wider_width wide when the program starts
    bool out_widened;
    bool in_widened; // for an input pipe
};

std::ostream &operator<<(std::ostream &stream, const pipe_case &row) { return stream << row.name; }

class pipe_widths : public testing::TestWithParam<pipe_case> {};

TEST_P(pipe_widths, as_the_row_says) {
    const pipe_case &row = GetParam();
    if (runs_on_windows()) GTEST_SKIP() << "the Windows program leaves its pipes as they are";
    const pipe_widths_here sizes = measure_pipe_widths();
#ifdef __linux__
    ASSERT_GT(sizes.fresh, 0) << "a Linux pipe must tell its width";
#else
    if (sizes.fresh <= 0) GTEST_SKIP() << "only Linux pipes have a width to ask for";
#endif
    // A row that no widening could fail would prove nothing.
    if (sizes.widened <= sizes.fresh || (row.handed_wider && !sizes.wider_set))
        GTEST_SKIP() << unavailable_here << "this user cannot widen a pipe of " << sizes.fresh
                     << " bytes to " << (row.handed_wider ? "1 MiB" : "512 KiB");
    run_result result = run_program(row.args, row.input, row.in, output_kind::pipe, nullptr, 0,
                                    row.handed_wider ? wider_width : 0);
    EXPECT_TRUE(same_text(result.out, row.out));
    EXPECT_EQ(result.status, 0);
    const int unchanged = row.handed_wider ? wider_width : sizes.fresh;
    EXPECT_EQ(result.pipe_size, row.out_widened ? sizes.widened : unchanged) << "output pipe";
    if (row.in == input_kind::text) {
        EXPECT_EQ(result.in_pipe_size, row.in_widened ? sizes.widened : unchanged) << "input pipe";
    }
}

std::string repeated(const std::string &piece, int count) {
    std::string text;
    for (int n = 0; n < count; ++n) text += piece;
    return text;
}

const std::string one_block(256 * 1024, 'b');
const std::string block_and_a_half(384 * 1024, 'b');
const std::string kib_argument(1024, 'k');
const std::string kib_lines_in = repeated("%1\n", 1000);
const std::string kib_lines_out = repeated(kib_argument + "\n", 1000);
const std::string mib_of_escapes = repeated("%1", 512 * 1024);
const std::string block_and_a_half_of_escapes = repeated("%1", 192 * 1024);

// The pipes are the reader's and the producer's too, and a wider one counts against the
// user's allowance of pipe memory: only a merge that has sent more than one block of
// output, or read more than one of input, widens that pipe; a block and a half does, one
// block does not. A pipe that its parent made wider already must be left as it is: a
// merge that set the width without asking first would narrow it. Each width is read once
// the program has ended.
// clang-format off
const pipe_case pipe_cases[] = {
    {"stream_widens_both", {"x"}, numbered_lines(100000, "%1"), numbered_lines(100000, "x"),
     input_kind::text, false, true, true},
    {"small_merge_leaves_both", {"x"}, numbered_lines(1000, "%1"), numbered_lines(1000, "x"),
     input_kind::text, false, false, false},
    // Exactly one block in and out: nothing is left to send once it has gone, nor to read.
    {"one_block_through_a_pipe_leaves_both", {"x"}, one_block, one_block, input_kind::text,
     false, false, false},
    // A file gives the whole block in one read, and the block goes out at once: the empty
    // rest of it must not count as more to send.
    {"one_block_from_a_file_leaves_the_output", {"x"}, one_block, one_block, input_kind::file,
     false, false, false},
    {"a_block_and_a_half_of_output_widens_it", {"x"}, block_and_a_half, block_and_a_half,
     input_kind::file, false, true, false},
    {"a_block_and_a_half_of_input_widens_it", {""}, block_and_a_half_of_escapes, "",
     input_kind::text, false, false, true},
    // Output of many blocks from one block of input, which asks nothing of the input.
    {"long_output_widens_it", {kib_argument}, kib_lines_in, kib_lines_out, input_kind::file,
     false, true, false},
    {"output_already_wider_is_left", {kib_argument}, kib_lines_in, kib_lines_out,
     input_kind::file, true, false, false},
    // Input of many blocks that merges to nothing, which asks nothing of the output.
    {"long_input_widens_it", {""}, mib_of_escapes, "", input_kind::text, false, false, true},
    {"input_already_wider_is_left", {""}, mib_of_escapes, "", input_kind::text, true, false,
     false},
    {"stream_already_wider_is_left", {"x"}, numbered_lines(100000, "%1"),
     numbered_lines(100000, "x"), input_kind::text, true, false, false},
};
// clang-format on
INSTANTIATE_TEST_SUITE_P(pipes, pipe_widths, testing::ValuesIn(pipe_cases),
                         [](const testing::TestParamInfo<pipe_case> &info) {
                             return std::string(info.param.name);
                         });

// Reads at most `most` bytes that are there within the time given; false at the end.
bool read_some_of(int fd, std::string &sink, size_t most, int wait_ms) {
    pollfd ready{fd, POLLIN, 0};
    if (poll(&ready, 1, wait_ms) <= 0) return true;
    std::vector<char> bytes(most);
    ssize_t got = read(fd, bytes.data(), most);
    if (got > 0) sink.append(bytes.data(), static_cast<size_t>(got));
    return got > 0;
}

void write_file(const std::string &path, const std::string &text) {
    FILE *file = std::fopen(path.c_str(), "wb");
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
}

std::string file_text(const std::string &path) {
    std::string text;
    if (FILE *file = std::fopen(path.c_str(), "rb")) {
        for (int byte; (byte = std::fgetc(file)) != EOF;) text += static_cast<char>(byte);
        std::fclose(file);
    }
    return text;
}

// Each pipe of a stream is asked its width once, whatever it answers: a merge that asked
// at every send would widen again a pipe that its reader had narrowed, and ask again
// where the user's allowance refused.
TEST(pipe_widths_asked, once_for_each_pipe) {
    const std::string why = strace_missing();
    if (!why.empty()) GTEST_SKIP() << why;
    if (measure_pipe_widths().fresh <= 0)
        GTEST_SKIP() << "only Linux pipes have a width to ask for";
    scratch_folder folder;
    const std::string trace = folder.file("trace");
    run_result result =
        run_under_strace("-o " + trace + " -e trace=fcntl", {"x"}, numbered_lines(100000, "%1"));
    EXPECT_TRUE(same_text(result.out, numbered_lines(100000, "x")));
    EXPECT_EQ(result.status, 0);
    int asked = 0, set = 0;
    std::istringstream calls(file_text(trace));
    for (std::string call; std::getline(calls, call);) {
        asked += call.find("F_GETPIPE_SZ") != std::string::npos ? 1 : 0;
        set += call.find("F_SETPIPE_SZ") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(asked, 2) << "one question for each pipe";
    EXPECT_LE(set, 2) << "one widening at most for each pipe";
}

// While the program waits for a non-blocking output that its reader has left full.
TEST(waiting_to_write, fails_once_when_poll_fails) {
    const std::string why = strace_missing();
    if (!why.empty()) GTEST_SKIP() << why;
    const std::string expected = numbered_lines(300000, "x");
    run_result result =
        run_injected("-e inject=poll:error=ENOMEM", {"x"}, numbered_lines(300000, "%1"),
                     input_kind::text, output_kind::late_nonblocking);
    EXPECT_EQ(result.err,
              "Cannot write standard output: Cannot allocate memory.  TOLVAK quitting.\n");
    EXPECT_EQ(result.status, 2);
    EXPECT_LT(result.out.size(), expected.size());
    EXPECT_EQ(expected.compare(0, result.out.size(), result.out), 0) << "not what was merged";
}

TEST(waiting_to_write, goes_on_when_poll_is_interrupted) {
    const std::string why = strace_missing();
    if (!why.empty()) GTEST_SKIP() << why;
    run_result result =
        run_injected("-e inject=poll:error=EINTR:when=1", {"x"}, numbered_lines(300000, "%1"),
                     input_kind::text, output_kind::late_nonblocking);
    EXPECT_TRUE(same_text(result.out, numbered_lines(300000, "x")));
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
}

// The help screen as a plain run writes it.
std::string help_screen() {
    return run_program({"-?"}, "", input_kind::never_ending, output_kind::pipe).err;
}

// stdio's formatted output to an unbuffered stream takes a stack buffer of 8 KiB; the
// help screen must need no such thing. The program linked statically needs about 4 KiB
// to show it when started with no environment and no random offset, so 8 KiB leaves a
// margin that such a buffer overruns. The dynamically linked program cannot show this:
// its loader needs more stack than the help, whichever way the help is written.
TEST(help_screen, needs_no_more_than_8_KiB_of_stack) {
    if (!runs_directly()) GTEST_SKIP() << "the limit would bind the launcher, not the program";
#ifdef TOLVAK_BUILT_STATIC_PROGRAM
    const std::string why = stack_limit_unavailable();
    if (!why.empty()) GTEST_SKIP() << why;
    const std::string expected = help_screen();
    const char *const program = std::getenv("TOLVAK_PROGRAM");
    const std::string own_program = program ? program : "";
    setenv("TOLVAK_PROGRAM", TOLVAK_BUILT_STATIC_PROGRAM, 1);
    run_result result =
        run_program({"-?"}, "", input_kind::never_ending, output_kind::pipe, nullptr, 8 * 1024);
    setenv("TOLVAK_PROGRAM", own_program.c_str(), 1);
    EXPECT_EQ(result.status, 4);
    EXPECT_EQ(result.err, expected);
#elif defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "a sanitizer's program cannot be linked statically";
#else
    GTEST_SKIP() << unavailable_here
                 << "a statically linked program, which needs the C library's static archive";
#endif
}

// Runs the program with the template in a file and standard error a non-blocking pipe
// that is full when it starts and read only later; returns what the program added to
// the pipe, and its status.
run_result errors_through_a_full_non_blocking_pipe(const std::vector<std::string> &args,
                                                   const std::string &input) {
    scratch_folder folder;
    write_file(folder.file("in"), input);
    int err_pipe[2];
    if (!make_pipe(err_pipe)) return {"", "", -2, 0, 0};
    fcntl(err_pipe[1], F_SETFL, O_NONBLOCK);
    std::string filled;
    for (size_t piece : {4096, 1})
        while (write(err_pipe[1], std::string(piece, 'f').data(), piece) > 0)
            filled.append(piece, 'f');
    int in_fd = open(folder.file("in").c_str(), O_RDONLY | O_CLOEXEC);
    int out_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    pid_t pid = start_program(args, in_fd, out_fd, err_pipe[1]);
    for (int fd : {in_fd, out_fd, err_pipe[1]}) close(fd);
    usleep(300000); // the program finds standard error full, and must wait
    std::string drained;
    while (read_some_of(err_pipe[0], drained, 1 << 16, 30000)) {
    }
    close(err_pipe[0]);
    int wait_status = 0;
    waitpid(pid, &wait_status, 0);
    if (drained.compare(0, filled.size(), filled) != 0) return {"", drained, -2, 0, 0};
    return {"", drained.substr(filled.size()), status_from_wait(wait_status), 0, 0};
}

// stdio drops what a non-blocking stream does not take at once: every message must wait
// for room, however late the reader comes.
TEST(help_screen, waits_for_a_full_non_blocking_standard_error) {
    if (runs_on_windows()) GTEST_SKIP() << "Windows' C runtime has no non-blocking descriptors";
    run_result result = errors_through_a_full_non_blocking_pipe({"-?"}, "");
    EXPECT_TRUE(same_text(result.err, help_screen()));
    EXPECT_EQ(result.status, 4);
}

TEST(missing_argument, waits_for_a_full_non_blocking_standard_error) {
    if (runs_on_windows()) GTEST_SKIP() << "Windows' C runtime has no non-blocking descriptors";
    run_result result = errors_through_a_full_non_blocking_pipe({"a"}, "x%2");
    EXPECT_EQ(result.err, "Argument 2 is missing.  TOLVAK quitting.\n");
    EXPECT_EQ(result.status, 2);
}

// A message in one write stays whole on an error stream that other processes share.
TEST(missing_argument, is_told_in_one_write) {
    const std::string why = strace_missing();
    if (!why.empty()) GTEST_SKIP() << why;
    scratch_folder folder;
    const std::string trace = folder.file("trace");
    run_result result =
        run_under_strace("-o " + trace + " -e trace=write,writev,pwrite64,pwritev", {"a"}, "x%2");
    EXPECT_EQ(result.out, "x");
    EXPECT_EQ(result.err, "Argument 2 is missing.  TOLVAK quitting.\n");
    EXPECT_EQ(result.status, 2);
    int to_errors = 0;
    std::istringstream calls(file_text(trace));
    for (std::string call; std::getline(calls, call);)
        if (call.find("(2, ") != std::string::npos) ++to_errors;
    EXPECT_EQ(to_errors, 1) << file_text(trace);
}

// The state that Linux gives a process in /proc, once it is sleeping in a call ('S') or
// has ended ('Z'), within the time given; '?' where neither came, or nothing tells.
char state_once_sleeping_or_ended(pid_t pid, int wait_ms) {
    for (int waited = 0; waited < wait_ms; waited += 10) {
        std::string stat = file_text("/proc/" + std::to_string(pid) + "/stat");
        size_t name_end = stat.rfind(')');
        if (name_end == std::string::npos || name_end + 2 >= stat.size()) return '?';
        char state = stat[name_end + 2];
        if (state == 'S' || state == 'Z') return state;
        usleep(10000);
    }
    return '?';
}

// Each piece of input must come out merged before the next is fed: a line at a time.
// The first may wait as long as a hung run would, since starting the program can take
// seconds under an emulator on a busy machine; each later line must follow in 5 seconds.
// Each next line is held back until the program sleeps, having found the pipe empty, so
// that a program that took an empty non-blocking pipe for the end would have ended.
void expect_output_to_follow_input(bool non_blocking_input) {
    int in_pipe[2];
    int out_pipe[2];
    ASSERT_TRUE(make_pipe(in_pipe));
    ASSERT_TRUE(make_pipe(out_pipe));
    if (non_blocking_input) fcntl(in_pipe[0], F_SETFL, O_NONBLOCK);
    int err_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    pid_t pid = start_program({"X"}, in_pipe[0], out_pipe[1], err_fd);
    for (int fd : {in_pipe[0], out_pipe[1], err_fd}) close(fd);
    std::string out;
    for (int line = 1; line <= 5; ++line) {
        const std::string piece = "row " + std::to_string(line) + " %1\n";
        ASSERT_EQ(write(in_pipe[1], piece.data(), piece.size()), ssize_t(piece.size()));
        const std::string merged = as_written(numbered_lines(line, "X"));
        const int wait_ms = line == 1 ? hang_limit_ms : 5000;
        for (int waited = 0; out.size() < merged.size() && waited < wait_ms; waited += 100)
            read_some_of(out_pipe[0], out, 1 << 16, 100);
        ASSERT_EQ(out, merged) << "line " << line << " was not merged within " << wait_ms << " ms";
#ifdef __linux__
        // Wine's process has threads of its own that sleep; the program's state is not its.
        if (!runs_on_windows()) {
            ASSERT_EQ(state_once_sleeping_or_ended(pid, hang_limit_ms), 'S')
                << "after line " << line << " the program did not wait for more input";
        }
#endif
    }
    close(in_pipe[1]);
    while (read_some_of(out_pipe[0], out, 1 << 16, 30000)) {
    }
    close(out_pipe[0]);
    int wait_status = 0;
    waitpid(pid, &wait_status, 0);
    EXPECT_EQ(status_from_wait(wait_status), 0);
}

TEST(output_follows_input, from_a_blocking_input) { expect_output_to_follow_input(false); }

TEST(output_follows_input, from_a_non_blocking_input) {
    if (runs_on_windows()) GTEST_SKIP() << "Windows' C runtime has no non-blocking descriptors";
    expect_output_to_follow_input(true);
}

// Ctrl-Z and fg while tolvak is blocked writing into a full pipe: the kernel ends that
// write early with the part it took, and the rest must follow, not the whole again.
TEST(stopped_and_continued, while_blocked_writing_loses_nothing) {
    if (runs_on_windows()) GTEST_SKIP() << "Windows has no stop signal";
    scratch_folder folder;
    const std::string input = numbered_lines(400000, "%1");
    write_file(folder.file("in"), input);
    int in_fd = open(folder.file("in").c_str(), O_RDONLY | O_CLOEXEC);
    int err_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    int out_pipe[2];
    ASSERT_TRUE(make_pipe(out_pipe));
    pid_t pid = start_program({"X"}, in_fd, out_pipe[1], err_fd);
    for (int fd : {in_fd, err_fd, out_pipe[1]}) close(fd);
    usleep(300000); // the pipe fills and the program blocks
    std::string out;
    for (int round = 0; round < 8; ++round) {
        // Room for part of a block: the blocked write takes it and waits for more.
        read_some_of(out_pipe[0], out, 48 * 1024, 1000);
        usleep(50000);
        kill(pid, SIGSTOP);
        usleep(20000);
        kill(pid, SIGCONT);
    }
    while (read_some_of(out_pipe[0], out, 1 << 16, 30000)) {
    }
    close(out_pipe[0]);
    int wait_status = 0;
    waitpid(pid, &wait_status, 0);
    EXPECT_TRUE(same_text(out, numbered_lines(400000, "X")));
    EXPECT_EQ(status_from_wait(wait_status), 0);
}

// A run under strace, which makes chosen calls on the input or output file fail.
struct injected_case {
    const char *name;
    const char *injection; // strace's -e words
    std::string out;       // what the output file holds afterwards
    std::string err;
    int status;
    std::string argument = "X";
    std::string input = "a%1b\n";
};

std::ostream &operator<<(std::ostream &stream, const injected_case &row) {
    return stream << row.name;
}

std::string cannot_write(const char *reason) {
    return std::string("Cannot write standard output: ") + reason + ".  TOLVAK quitting.\n";
}

class injected_failures : public testing::TestWithParam<injected_case> {};

TEST_P(injected_failures, as_the_row_says) {
    const injected_case &row = GetParam();
    const std::string why = strace_missing();
    if (!why.empty()) GTEST_SKIP() << why;
    scratch_folder folder;
    const std::string in = folder.file("in"), out = folder.file("out"), err = folder.file("err");
    write_file(in, row.input);
    // LeakSanitizer cannot work under ptrace: the sanitizer build's program runs without
    // it. A program that hangs is stopped, and the row fails on status 124.
    const std::string command = "ASAN_OPTIONS=detect_leaks=0 timeout 20 strace -o /dev/null -P " +
                                in + " -P " + out + " " + row.injection + " '" +
                                program_under_test() + "' " + row.argument + " <" + in + " >" +
                                out + " 2>" + err;
    int status = std::system(command.c_str());
    EXPECT_EQ(file_text(out), row.out);
    EXPECT_EQ(file_text(err), row.err);
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, row.status) << command;
}

// clang-format off
const injected_case injected_cases[] = {
    // As a signal would: the merge goes on as if nothing had happened.
    {"interrupted_read_and_write_are_retried", "-e inject=read,write:error=EINTR:when=1", "aXb\n",
     "", 0},
    // A write that takes nothing must not be retried for ever.
    {"write_that_takes_nothing", "-e inject=write:retval=0", "", cannot_write("Input/output error"),
     2},
    // Closing can be the first news of lost output, on a network or a full file system.
    {"failed_close", "-e inject=close:error=EIO", "aXb\n", cannot_write("Input/output error"), 2},
    // The first failure is the one reported.
    {"failed_write_then_failed_close", "-e inject=write:error=ENOSPC -e inject=close:error=EIO", "",
     cannot_write("No space left on device"), 2},
    // A read error still ends the merge: what came before it is written, the close is
    // checked, and both failures are reported.
    {"read_error_then_failed_close", "-e inject=read:error=EIO:when=2 -e inject=close:error=EIO",
     "aXb\n", cannot_write("Input/output error") +
     "Cannot read standard input: Input/output error.  TOLVAK quitting.\n", 2},
    // Nothing is written after a failed write, even where a later write would succeed:
    // output with a hole in it must not pass for a merge.
    {"nothing_written_after_a_failed_write", "-e inject=write:error=EIO:when=1", "",
     cannot_write("Input/output error"), 2, std::string(100 * 1024, 'w'), "%1%1%1"},
};
// clang-format on
INSTANTIATE_TEST_SUITE_P(strace, injected_failures, testing::ValuesIn(injected_cases),
                         [](const testing::TestParamInfo<injected_case> &info) {
                             return std::string(info.param.name);
                         });

} // namespace
