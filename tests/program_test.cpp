// End-to-end cases: each row runs the built program with real pipes and devices.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "run_program.h"

namespace {

// Where a row holds: the Windows exe reads and writes its standard streams in text mode.
enum class platform { any, posix, windows };

struct merge_case {
    const char *name;
    std::vector<std::string> args;
    std::string input;
    std::string out;
    std::string err;
    int status;
    input_kind in = input_kind::text;
    output_kind output = output_kind::pipe;
    platform only = platform::any;
};

std::ostream &operator<<(std::ostream &stream, const merge_case &row) { return stream << row.name; }

std::string missing(char selector) {
    return std::string("Argument ") + selector + " is missing.  TOLVAK quitting.\n";
}

// "a1" .. "aN": arguments whose text tells which position they came from.
std::vector<std::string> numbered_args(int count, std::vector<std::string> args = {}) {
    for (int n = 1; n <= count; ++n) args.push_back("a" + std::to_string(n));
    return args;
}

std::string all_bytes_but(const std::string &left_out) {
    std::string bytes;
    for (int byte = 0; byte < 256; ++byte)
        if (left_out.find(static_cast<char>(byte)) == std::string::npos)
            bytes += static_cast<char>(byte);
    return bytes;
}

class merges : public testing::TestWithParam<merge_case> {};

TEST_P(merges, as_the_row_says) {
    const merge_case &row = GetParam();
    if (row.only == (runs_on_windows() ? platform::posix : platform::windows))
        GTEST_SKIP() << "not a case for this platform";
    bool full = row.output == output_kind::full || row.output == output_kind::errors_full;
    if (full && !has_full_device()) GTEST_SKIP() << unavailable_here << full_device;
    run_result result = run_program(row.args, row.input, row.in, row.output);
    EXPECT_TRUE(same_text(result.out, as_written(row.out)));
    EXPECT_TRUE(same_text(result.err, as_written(row.err)));
    EXPECT_EQ(result.status, row.status);
}

std::string row_name(const testing::TestParamInfo<merge_case> &info) { return info.param.name; }

// The tables keep a case to a row, laid out by hand.
// clang-format off
const merge_case command_line_cases[] = {
    {"look_alike_options_are_arguments", {"-x", "-$$", "-?-", "--", "-$ "}, "%1%2%3%4%5",
     "-x-$$-?----$ ", "", 0},
    {"empty_first_argument", {""}, "<%1>", "<>", "", 0},
    {"options_later_are_arguments", {"a", "-?", "-$", "?"}, "%2 %3 %4 $1", "-? -$ ? $1", "", 0},
    {"dollar_flag_with_one_argument", {"-$", "v"}, "$1 %1", "v %1", "", 0},
    // Windows caps a whole command line at 32767 characters.
    {"first_argument_of_100_KiB", {std::string(100 * 1024, 'x')}, "%1.",
     std::string(100 * 1024, 'x') + ".", "", 0, input_kind::text, output_kind::pipe, platform::posix},
    {"long_first_argument_starting_like_a_flag", {"-$" + std::string(2000, ' ')}, "%1",
     "-$" + std::string(2000, ' '), "", 0},
    {"question_mark_with_more_is_an_argument", {"?x"}, "%1", "?x", "", 0},
    {"help_flag_with_more_is_an_argument", {"-?x"}, "%1", "-?x", "", 0},
    {"dollar_flag_with_more_is_an_argument", {"-$x"}, "%1$1", "-$x$1", "", 0},
};
INSTANTIATE_TEST_SUITE_P(command_line, merges, testing::ValuesIn(command_line_cases), row_name);

const merge_case escape_cases[] = {
    {"letter_from_the_example", {"Smith", "42"}, "Dear %1, you owe %2.\n",
     "Dear Smith, you owe 42.\n", "", 0},
    {"empty_input", {"a"}, "", "", "", 0},
    {"no_escapes", {"a"}, "plain text\nand more\n", "plain text\nand more\n", "", 0},
    {"escaped_control_opens_nothing", {"a"}, "%%1 %% %0 %$ %\n", "%1 % 0 $ \n", "", 0},
    {"letters_fold_to_capitals", numbered_args(35), "%a %A %z %Z %x", "a10 a10 a35 a35 a33", "",
     0},
    {"every_selector", numbered_args(35), "%1%9%b%Y", "a1a9a11a34", "", 0},
    {"arguments_are_not_rescanned", {"%1", ""}, "[%1][%2]", "[%1][]", "", 0},
    {"control_character_last", {"a"}, "ab%1%", "aba", "", 2},
    {"control_character_alone", {"a"}, "%", "", "", 2},
};
INSTANTIATE_TEST_SUITE_P(escapes, merges, testing::ValuesIn(escape_cases), row_name);

const merge_case missing_cases[] = {
    {"missing_digit_stops_reading", {"a"}, "ab%2cd", "ab", missing('2'), 2},
    {"missing_letter_named_in_capitals", numbered_args(10), "%b", "", missing('B'), 2},
    {"x_names_argument_33", numbered_args(32), "ok %x rest", "ok ", missing('X'), 2},
    {"thirty_five_arguments_reach_z", numbered_args(35), "%Z", "a35", "", 0},
    {"thirty_four_arguments_miss_z", numbered_args(34), "%Y%Z", "a34", missing('Z'), 2},
    {"dollar_flag_reaches_z_with_35", numbered_args(35, {"-$"}), "$Z", "a35", "", 0},
    {"dollar_flag_misses_z_with_34", numbered_args(34, {"-$"}), "$Y$Z", "a34", missing('Z'), 2},
    {"dollar_flag_names_the_selector", {"-$", "a", "b"}, "$1$2$3tail", "ab", missing('3'), 2},
    {"forty_arguments_are_accepted_and_z_names_the_35th", numbered_args(40), "%Z", "a35", "", 0},
};
INSTANTIATE_TEST_SUITE_P(missing_arguments, merges, testing::ValuesIn(missing_cases), row_name);

const merge_case dollar_cases[] = {
    {"percent_is_plain", {"-$", "a", "b"}, "%1 $1 $2", "%1 a b", "", 0},
    {"dollar_escapes_dollar", {"-$", "a"}, "$$ $$1 $%", "$ $1 %", "", 0},
    {"dollar_last", {"-$", "a"}, "x$", "x", "", 2},
};
INSTANTIATE_TEST_SUITE_P(dollar_flag, merges, testing::ValuesIn(dollar_cases), row_name);

const merge_case byte_cases[] = {
    {"every_byte_but_the_control_passes", {"a"}, all_bytes_but("%"), all_bytes_but("%"), "", 0,
     input_kind::text, output_kind::pipe, platform::posix},
    // In text mode Ctrl-Z ends the input, CR LF reads as LF, and LF is written as CR LF.
    {"every_byte_but_the_control_and_ctrl_z_passes", {"a"}, all_bytes_but("%\x1a"),
     all_bytes_but("%\x1a"), "", 0, input_kind::text, output_kind::pipe, platform::windows},
    {"ctrl_z_ends_the_input", {"x"}, "a%1\x1a%2 never read", "ax", "", 0, input_kind::text,
     output_kind::pipe, platform::windows},
    {"cr_lf_reads_as_a_line_end", {"x"}, "l1\r\nl2%1\r\n", "l1\nl2x\n", "", 0, input_kind::text,
     output_kind::pipe, platform::windows},
    // Text mode writes CR LF for a line end that follows a CR, as for any other.
    {"line_end_after_a_cr_from_an_argument", {"a\r"}, "%1\n", "a\r\n", "", 0, input_kind::text,
     output_kind::pipe, platform::windows},
    {"high_bytes_and_nul_after_the_control", {"a"}, std::string("%\x80%\xff%\0.", 7),
     std::string("\x80\xff\0.", 4), "", 0},
    // Windows hands arguments over in its ANSI code page, so only here are they bytes as given.
    {"high_bytes_in_arguments", {"\xc3\xa9t\xc3\xa9"}, "%1\n", "\xc3\xa9t\xc3\xa9\n", "", 0,
     input_kind::text, output_kind::pipe, platform::posix},
    // Output must not wait for the end of input, or a merge fed by a live stream stalls.
    {"output_follows_input_before_it_ends", {"x"}, "a%1\n", "ax\n", "", 0, input_kind::held_open},
    {"long_line_without_line_end", {"ab"}, std::string(300000, 'y') + "%1",
     std::string(300000, 'y') + "ab", "", 0},
};
INSTANTIATE_TEST_SUITE_P(bytes, merges, testing::ValuesIn(byte_cases), row_name);

std::string cannot_write_in_1252(char selector) {
    return std::string("Argument ") + selector + " cannot be written in code page 1252.  TOLVAK quitting.\n";
}

// Windows hands over arguments in its ANSI code page, here 1252. A character that the code
// page lacks is never written as '?' or a look-alike: an escape that names it stops the
// merge as a missing argument does.
const merge_case code_page_cases[] = {
    {"argument_in_the_code_page", {"\u00fc\u00e9"}, "[%1]", "[\xfc\xe9]", "", 0,
     input_kind::text, output_kind::pipe, platform::windows},
    {"argument_outside_the_code_page", {"\u0141\u00f3d\u017a"}, "ab[%1]cd", "ab[",
     cannot_write_in_1252('1'), 2, input_kind::text, output_kind::pipe, platform::windows},
    {"argument_in_another_script", {"\u65e5\u672c"}, "[%1]", "[", cannot_write_in_1252('1'),
     2, input_kind::text, output_kind::pipe, platform::windows},
    {"letter_selector_named_in_capitals",
     {"a1", "a2", "a3", "a4", "a5", "a6", "a7", "a8", "a9", "\u65e5"}, "%9%a", "a9",
     cannot_write_in_1252('A'), 2, input_kind::text, output_kind::pipe, platform::windows},
    {"unwritable_argument_not_named_harms_nothing", {"ok", "\u0141\u00f3d\u017a"}, "%1\n",
     "ok\n", "", 0, input_kind::text, output_kind::pipe, platform::windows},
    // Best-fit mapping would make a full-width quotation mark a '"', which could split the
    // argument in two and shift every argument after it.
    {"full_width_quote_splits_nothing", {"a\uff02 b", "c"}, "%2|%1", "c|",
     cannot_write_in_1252('1'), 2, input_kind::text, output_kind::pipe, platform::windows},
};
INSTANTIATE_TEST_SUITE_P(code_page, merges, testing::ValuesIn(code_page_cases), row_name);

// Wine takes its ANSI code page from the locale. The locale is built with localedef into
// a folder of the test's own, so that the system's locales stay as they are; false where
// it cannot be built.
bool in_locale(const char *locale, const std::function<void()> &run) {
    scratch_folder folder;
    std::string name = locale;
    const std::string build = "localedef -i " + name.substr(0, name.find('.')) + " -f UTF-8 " +
                              folder.file(locale) + " >/dev/null 2>&1";
    if (std::system(build.c_str()) != 0) return false;
    setenv("LOCPATH", folder.path(), 1);
    setenv("TOLVAK_WINE_LOCALE", locale, 1);
    run();
    unsetenv("TOLVAK_WINE_LOCALE");
    unsetenv("LOCPATH");
    return true;
}

// Runs the Windows program through the launcher that TOLVAK_WINDOWS_LAUNCHER names, with
// the launcher's options; false where there is none.
bool run_launched(const std::vector<std::string> &options, const std::vector<std::string> &args,
                  const std::string &input, run_result *result) {
    const char *launcher = std::getenv("TOLVAK_WINDOWS_LAUNCHER");
    if (launcher == nullptr || *launcher == '\0') return false;
    const std::string program = std::getenv("TOLVAK_WINDOWS_PROGRAM");
    std::vector<std::string> words = options;
    words.push_back(program);
    words.insert(words.end(), args.begin(), args.end());
    setenv("TOLVAK_WINDOWS_PROGRAM", launcher, 1);
    *result = run_program(words, input);
    setenv("TOLVAK_WINDOWS_PROGRAM", program.c_str(), 1);
    return true;
}

// Russian gives code page 1251.
TEST(code_page, follows_the_locale) {
    if (!runs_on_windows()) GTEST_SKIP() << "Linux arguments are bytes, whatever the locale";
    run_result result;
    if (!in_locale("ru_RU.UTF-8", [&] {
            result = run_program({"\u0416\u0443\u043a", "\u0141\u00f3d\u017a"}, "[%1][%2]");
        }))
        GTEST_SKIP() << unavailable_here
                     << "the locale ru_RU.UTF-8, which localedef builds from Debian's locales package";
    EXPECT_EQ(result.out, "[\xc6\xf3\xea][");
    EXPECT_EQ(result.err,
              as_written("Argument 2 cannot be written in code page 1251.  TOLVAK quitting.\n"));
    EXPECT_EQ(result.status, 2);
}

// Hindi in UTF-8 gives the UTF-8 code page, 65001, in which every character is written
// but a lone surrogate, which is no character; only a Windows program can pass one.
TEST(code_page, utf_8_writes_every_character_and_refuses_a_lone_surrogate) {
    if (!runs_on_windows()) GTEST_SKIP() << "Linux arguments are bytes, whatever the locale";
    run_result written;
    run_result refused;
    bool launched = false;
    if (!in_locale("hi_IN.UTF-8", [&] {
            written = run_program({"\u0141\u00f3d\u017a", "\u65e5\u672c"}, "[%1][%2]\n");
            launched = run_launched({"--lone-surrogate"}, {"ok"}, "[%2][%1]", &refused);
        }))
        GTEST_SKIP() << unavailable_here
                     << "the locale hi_IN.UTF-8, which localedef builds from Debian's locales package";
    EXPECT_EQ(written.out, as_written("[\u0141\u00f3d\u017a][\u65e5\u672c]\n"));
    EXPECT_EQ(written.err, "");
    EXPECT_EQ(written.status, 0);
    if (!launched) GTEST_SKIP() << "no TOLVAK_WINDOWS_LAUNCHER to pass a lone surrogate";
    EXPECT_EQ(refused.out, "[ok][");
    EXPECT_EQ(refused.err,
              as_written("Argument 1 cannot be written in code page 65001.  TOLVAK quitting.\n"));
    EXPECT_EQ(refused.status, 2);
}

// A pipe made on the Windows side whose reader has gone fails with ERROR_NO_DATA, where a
// Unix pipe under Wine gives another error: both are a broken pipe.
TEST(broken_pipe, made_on_windows_is_named) {
    if (!runs_on_windows()) GTEST_SKIP() << "a Linux program ends by its signal";
    run_result result;
    if (!run_launched({"--reader-gone"}, {"a"}, "x%1\n", &result))
        GTEST_SKIP() << "no TOLVAK_WINDOWS_LAUNCHER to make the pipe";
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err,
              as_written("Cannot write standard output: Broken pipe.  TOLVAK quitting.\n"));
    EXPECT_EQ(result.status, 2);
}

const std::string no_space = "Cannot write standard output: No space left on device.  TOLVAK quitting.\n";

const merge_case fault_cases[] = {
    {"output_to_a_full_device", {"a"}, "x%1\n", "", no_space, 2, input_kind::text,
     output_kind::full},
    {"large_input_to_a_full_device", {"a"}, std::string(4 << 20, 'z'), "", no_space, 2,
     input_kind::text, output_kind::full},
    {"missing_argument_and_a_full_device", {"a"}, "x%2", "", missing('2') + no_space, 2,
     input_kind::text, output_kind::full},
    {"missing_argument_with_standard_error_full", {"a"}, "x%2", "x", "", 2, input_kind::text,
     output_kind::errors_full},
    {"output_closed", {"a"}, "x%1\n", "",
     "Cannot write standard output: Bad file descriptor.  TOLVAK quitting.\n", 2,
     input_kind::text, output_kind::closed},
    {"empty_result_with_output_closed", {"a"}, "", "", "", 0, input_kind::text,
     output_kind::closed},
    // As with any filter, a broken pipe ends the program by its signal, without a message.
    {"reader_goes_away_mid_stream", {"a"}, std::string(8 << 20, 'r'), "", "", 128 + SIGPIPE,
     input_kind::text, output_kind::reader_leaves, platform::posix},
    {"endless_input_to_a_full_device", {"a"}, std::string(1 << 16, 'y'), "", no_space, 2, input_kind::endless,
     output_kind::full},
    // With 2>&1 the message must come after everything merged before it.
    {"message_after_the_output_on_a_shared_stream", {"a"}, "ab%2cd", "abArgument 2 is missing.  TOLVAK quitting.\n",
     "", 2, input_kind::text, output_kind::shared_with_errors},
    {"input_a_directory", {"a"}, "", "",
     "Cannot read standard input: Is a directory.  TOLVAK quitting.\n", 2, input_kind::directory,
     output_kind::pipe, platform::posix},
    // Windows has no broken-pipe signal: the failed write is reported like any other.
    {"reader_goes_away_mid_stream_on_windows", {"a"}, std::string(8 << 20, 'r'), "",
     "Cannot write standard output: Broken pipe.  TOLVAK quitting.\n", 2, input_kind::text,
     output_kind::reader_leaves, platform::windows},
    // The reason must be taken before the output is closed, whose failure would replace it.
    {"read_error_named_with_output_closed", {"a"}, "", "",
     "Cannot read standard input: Is a directory.  TOLVAK quitting.\n", 2, input_kind::directory,
     output_kind::closed, platform::posix},
    {"input_a_directory_on_windows", {"a"}, "", "",
     "Cannot read standard input: Invalid argument.  TOLVAK quitting.\n", 2, input_kind::directory,
     output_kind::pipe, platform::windows},
};
INSTANTIATE_TEST_SUITE_P(faults, merges, testing::ValuesIn(fault_cases), row_name);

// A parent may leave its descriptors non-blocking; tolvak waits on them instead of failing.
const merge_case waiting_cases[] = {
    {"non_blocking_input_fed_a_line_at_a_time", {"x"}, numbered_lines(12, "%1"),
     numbered_lines(12, "x"), "", 0, input_kind::trickled, output_kind::pipe, platform::posix},
    {"non_blocking_output_read_late", {"x"}, numbered_lines(300000, "%1"),
     numbered_lines(300000, "x"), "", 0, input_kind::text, output_kind::late_nonblocking,
     platform::posix},
};
INSTANTIATE_TEST_SUITE_P(non_blocking, merges, testing::ValuesIn(waiting_cases), row_name);
// clang-format on

// The help screen, line by line; the banner's build date is matched by pattern.
const char *const help_lines[] = {
    "",
    "Copyright (C) 2026 the tolvak authors",
    "Report problems on the tolvak issue tracker.",
    "",
    "This program is free software; you can redistribute it and/or modify",
    "it under the terms of the GNU General Public License as published by",
    "the Free Software Foundation; either version 2 of the License, or",
    "(at your option) any later version.",
    "",
    "This program is distributed in the hope that it will be useful,",
    "but WITHOUT ANY WARRANTY; without even the implied warranty of",
    "MERCHANTABILITY or FITNESS FOR A PARTICULAR PURPOSE.  See the",
    "GNU General Public License for more details.",
    "",
    "You should have received a copy of the GNU General Public License along",
    "with this program; if not, write to the Free Software Foundation, Inc.,",
    "51 Franklin Street, Fifth Floor, Boston, MA 02110-1301 USA.",
    "",
    "Usage is: tolvak {-? | [-$] arg1 [arg2 ... arg35] [<input] [>output]}",
    "Substitutes ith command line argument for %i (1 <= i <=9",
    "Use %A ... %Z for next 26 command line arguments.",
    "Use -$ flag to use a $ instead of a % as the control character.",
    "Use -? to display this help.",
    "Returns 0 if merge successful, else error occurred",
};

// The build date, taken when the build was configured: "Feb 23 2003", a day below 10
// padded with a blank.
bool is_build_date(const std::string &date) {
    auto digit = [&](size_t at) { return std::isdigit(static_cast<unsigned char>(date[at])) != 0; };
    return date.size() == 11 && std::isupper(static_cast<unsigned char>(date[0])) &&
           std::islower(static_cast<unsigned char>(date[1])) &&
           std::islower(static_cast<unsigned char>(date[2])) && date[3] == ' ' &&
           (date[4] == ' ' || digit(4)) && digit(5) && date[6] == ' ' && digit(7) && digit(8) &&
           digit(9) && digit(10);
}

std::vector<std::string> lines_of(const std::string &text) {
    const std::string line_end = as_written("\n");
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size();) {
        size_t end = std::min(text.find(line_end, at), text.size());
        lines.push_back(text.substr(at, end - at));
        at = end + line_end.size();
    }
    return lines;
}

class help_requests : public testing::TestWithParam<std::vector<std::string>> {};

// Standard input stays open and silent: a program that read it would hang here.
TEST_P(help_requests, show_the_help_screen_and_leave_input_alone) {
    run_result result = run_program(GetParam(), "", input_kind::never_ending);
    EXPECT_EQ(result.status, 4);
    EXPECT_EQ(result.out, "");
    ASSERT_FALSE(result.err.empty());
    ASSERT_EQ(result.err.back(), '\n');
    std::vector<std::string> lines = lines_of(result.err);
    ASSERT_EQ(lines.size(), 25u) << result.err;
    const std::string banner = "tolvak Version 1.1, ";
    EXPECT_EQ(lines[0].substr(0, banner.size()), banner);
    EXPECT_TRUE(is_build_date(lines[0].substr(banner.size()))) << lines[0];
    for (size_t n = 1; n < lines.size(); ++n)
        EXPECT_EQ(lines[n], help_lines[n - 1]) << "line " << n + 1;
}

INSTANTIATE_TEST_SUITE_P(command_line, help_requests,
                         testing::Values(std::vector<std::string>{}, std::vector<std::string>{"?"},
                                         std::vector<std::string>{"-?"},
                                         std::vector<std::string>{"-?", "a", "b"},
                                         std::vector<std::string>{"?", "-$", "a"},
                                         std::vector<std::string>{"-$"}));

// The C runtime's start-up expands wildcard patterns; one that matches nothing stays as typed.
TEST(wildcards, are_expanded_before_main_on_windows) {
    if (!runs_on_windows()) GTEST_SKIP() << "the shell expands wildcards here";
    scratch_folder folder;
    std::fclose(std::fopen(folder.file("wild.txt").c_str(), "w"));
    run_result result = run_program({"w*.txt", "none*.q"}, "%1 %2\n", input_kind::text,
                                    output_kind::pipe, folder.path());
    EXPECT_EQ(result.out, as_written("wild.txt none*.q\n"));
    EXPECT_EQ(result.status, 0);
}

TEST(help_screen, keeps_its_status_when_standard_error_fails) {
    run_result result = run_program({"-?"}, "", input_kind::never_ending, output_kind::errors_full);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.status, 4);
}

} // namespace
