// The program where its surroundings are unkind: a small stack, a pipe it may widen, a
// job stopped and continued mid-write, and calls that fail as strace makes them fail.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "run_program.h"

namespace {

TEST(small_stack, of_64_KiB_is_enough) {
    if (!runs_directly()) GTEST_SKIP() << "the limit would bind the launcher, not the program";
    run_result result =
        run_program({"X"}, "ab%1\n", input_kind::text, output_kind::pipe, nullptr, 64 * 1024);
    EXPECT_EQ(result.out, "abX\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
}

// The pipes are the reader's and the producer's too, and a wider one counts against the
// user's allowance of pipe memory: only a merge that has sent more than one block of
// output, or read more than one of input, widens that pipe.
bool pipe_sizes_are_seen() {
#ifdef F_GETPIPE_SZ
    return !runs_on_windows();
#else
    return false;
#endif
}

TEST(pipes, are_widened_to_1_MiB_for_a_stream) {
    if (!pipe_sizes_are_seen()) GTEST_SKIP() << "only Linux pipes have a size to ask for";
    run_result result = run_program({"x"}, numbered_lines(100000, "%1"));
    EXPECT_TRUE(same_text(result.out, numbered_lines(100000, "x")));
    EXPECT_EQ(result.pipe_size, 1 << 20);
    EXPECT_EQ(result.in_pipe_size, 1 << 20);
}

TEST(output_pipe, is_left_as_it_was_by_a_small_merge) {
    if (!pipe_sizes_are_seen()) GTEST_SKIP() << "only Linux pipes have a size to ask for";
    run_result result = run_program({"x"}, numbered_lines(1000, "%1"));
    EXPECT_TRUE(same_text(result.out, numbered_lines(1000, "x")));
    EXPECT_EQ(result.pipe_size, 64 * 1024);
}

// Exactly one block in and out: nothing is left to send once it has gone, nor to read,
// so nothing is worth a wider pipe.
TEST(pipes, are_left_as_they_were_by_a_merge_of_exactly_one_block) {
    if (!pipe_sizes_are_seen()) GTEST_SKIP() << "only Linux pipes have a size to ask for";
    const std::string block(256 * 1024, 'b');
    run_result result = run_program({"x"}, block);
    EXPECT_TRUE(same_text(result.out, block));
    EXPECT_EQ(result.pipe_size, 64 * 1024);
    EXPECT_EQ(result.in_pipe_size, 64 * 1024);
}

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

bool has_strace() { return std::system("strace -V >/dev/null 2>&1") == 0; }

// Why strace cannot run the program here, or null where it can.
const char *strace_missing() {
    if (!runs_directly()) return "strace must watch the program itself";
    if (!has_strace()) return "strace is not installed, and this test needs it";
    return nullptr;
}

// Runs the program under strace, which makes the calls that `injection` names fail.
// LeakSanitizer cannot work under ptrace: the sanitizer build's program runs without it.
run_result run_injected(const char *injection, const std::string &input,
                        output_kind out = output_kind::pipe) {
    std::string launcher = "env ASAN_OPTIONS=detect_leaks=0 strace -o /dev/null ";
    setenv("TOLVAK_LAUNCHER", (launcher + injection).c_str(), 1);
    run_result result = run_program({"x"}, input, input_kind::text, out);
    unsetenv("TOLVAK_LAUNCHER");
    return result;
}

// Only a privileged process may make a pipe wider than 1 MiB; strace stands in for one
// by making every fcntl, the question of a pipe's size, answer 4 MiB. A program that set
// the size anyway would leave the default pipes at 1 MiB.
TEST(pipes, already_wider_are_not_narrowed) {
    if (!pipe_sizes_are_seen()) GTEST_SKIP() << "only Linux pipes have a size to ask for";
    if (const char *why = strace_missing()) GTEST_SKIP() << why;
    run_result result =
        run_injected("-e inject=fcntl:retval=4194304", numbered_lines(100000, "%1"));
    EXPECT_TRUE(same_text(result.out, numbered_lines(100000, "x")));
    EXPECT_EQ(result.pipe_size, 64 * 1024);
    EXPECT_EQ(result.in_pipe_size, 64 * 1024);
}

// While the program waits for a non-blocking output that its reader has left full.
TEST(waiting_to_write, fails_once_when_poll_fails) {
    if (const char *why = strace_missing()) GTEST_SKIP() << why;
    const std::string expected = numbered_lines(300000, "x");
    run_result result = run_injected("-e inject=poll:error=ENOMEM", numbered_lines(300000, "%1"),
                                     output_kind::late_nonblocking);
    EXPECT_EQ(result.err,
              "Cannot write standard output: Cannot allocate memory.  TOLVAK quitting.\n");
    EXPECT_EQ(result.status, 2);
    EXPECT_LT(result.out.size(), expected.size());
    EXPECT_EQ(expected.compare(0, result.out.size(), result.out), 0) << "not what was merged";
}

TEST(waiting_to_write, goes_on_when_poll_is_interrupted) {
    if (const char *why = strace_missing()) GTEST_SKIP() << why;
    run_result result = run_injected("-e inject=poll:error=EINTR:when=1",
                                     numbered_lines(300000, "%1"), output_kind::late_nonblocking);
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
    const std::string expected = help_screen();
    const char *const program = std::getenv("TOLVAK_PROGRAM");
    const std::string own_program = program ? program : "";
    setenv("TOLVAK_PROGRAM", TOLVAK_BUILT_STATIC_PROGRAM, 1);
    run_result result =
        run_program({"-?"}, "", input_kind::never_ending, output_kind::pipe, nullptr, 8 * 1024);
    setenv("TOLVAK_PROGRAM", own_program.c_str(), 1);
    EXPECT_EQ(result.status, 4);
    EXPECT_EQ(result.err, expected);
#else
    GTEST_SKIP() << "no statically linked program here";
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
    return {"", drained.substr(filled.size()), exit_status(wait_status), 0, 0};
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

// Each piece of input must come out merged before the next is fed: a line at a time,
// each awaited for a few seconds at most.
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
        for (int waited = 0; out.size() < merged.size() && waited < 50; ++waited)
            read_some_of(out_pipe[0], out, 1 << 16, 100);
        ASSERT_EQ(out, merged) << "line " << line << " was not merged within 5 seconds";
    }
    close(in_pipe[1]);
    while (read_some_of(out_pipe[0], out, 1 << 16, 30000)) {
    }
    close(out_pipe[0]);
    int wait_status = 0;
    waitpid(pid, &wait_status, 0);
    EXPECT_EQ(exit_status(wait_status), 0);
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
    EXPECT_EQ(exit_status(wait_status), 0);
}

// A run under strace, which makes chosen calls on the input or output file fail.
struct injected_case {
    const char *name;
    const char *injection; // strace's -e words
    std::string out;       // what the output file holds afterwards
    std::string err;
    int status;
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
    if (!runs_directly()) GTEST_SKIP() << "strace must watch the program itself";
    if (!has_strace())
        GTEST_SKIP() << "strace is not installed, and these rows need its fault injection";
    scratch_folder folder;
    const std::string in = folder.file("in"), out = folder.file("out"), err = folder.file("err");
    write_file(in, "a%1b\n");
    // LeakSanitizer cannot work under ptrace: the sanitizer build's program runs without
    // it. A program that hangs is stopped, and the row fails on status 124.
    const std::string command = "ASAN_OPTIONS=detect_leaks=0 timeout 20 strace -o /dev/null -P " +
                                in + " -P " + out + " " + row.injection + " '" +
                                program_under_test() + "' X <" + in + " >" + out + " 2>" + err;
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
};
// clang-format on
INSTANTIATE_TEST_SUITE_P(strace, injected_failures, testing::ValuesIn(injected_cases),
                         [](const testing::TestParamInfo<injected_case> &info) {
                             return std::string(info.param.name);
                         });

} // namespace
