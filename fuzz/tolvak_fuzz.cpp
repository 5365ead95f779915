// Fuzzes the command-line decision and the merge core with chosen arguments and input.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "command_line.h"
#include "merge_harness.h"
#include "merge_state.h"

namespace {

void check(bool holds) {
    if (!holds) std::abort();
}

bool is_help_request(const std::vector<std::string> &args) {
    return args.size() < 2 || args[1] == "?" || args[1] == "-?" ||
           (args[1] == "-$" && args.size() < 3);
}

} // namespace

// The data: a count byte, that many NUL-terminated arguments, a piece-size byte, then the input.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const char *bytes = reinterpret_cast<const char *>(data);
    std::size_t at = 0;
    std::vector<std::string> args = {"tolvak"};
    std::size_t count = size > 0 ? data[at++] % 40 : 0;
    while (args.size() <= count && at < size) {
        const void *nul = std::memchr(bytes + at, 0, size - at);
        std::size_t end =
            nul ? static_cast<std::size_t>(static_cast<const char *>(nul) - bytes) : size;
        args.emplace_back(bytes + at, end - at);
        at = end + 1;
    }
    std::size_t piece = at < size ? 1 + data[at++] : merge_block_size;
    std::string input = at < size ? std::string(bytes + at, size - at) : std::string();

    std::vector<char *> argv;
    for (std::string &arg : args) argv.push_back(arg.data());
    int control;
    int offset;
    int command = read_command_line(static_cast<int>(argv.size()), argv.data(), &control, &offset);
    check((command == command_help) == is_help_request(args));
    if (command == command_help) return 0;

    std::vector<std::size_t> pieces;
    for (std::size_t left = input.size(); left > 0; left -= std::min(left, piece))
        pieces.push_back(std::min(left, piece));
    merged actual = merge_in_pieces(argv, control, offset, input, pieces);

    check(actual.status == merge_ok || actual.status == merge_failed);
    if (input.find(static_cast<char>(control)) == std::string::npos)
        check(actual.out == input && actual.status == merge_ok && actual.err.empty());
    std::size_t longest = 1;
    for (std::size_t n = 1; n < args.size(); ++n) longest = std::max(longest, args[n].size());
    std::size_t escapes = static_cast<std::size_t>(std::count(input.begin(), input.end(), control));
    check(actual.out.size() <= input.size() + escapes * longest);
    // The byte-at-a-time filter also fixes what a missing-argument stop may have written:
    // exactly the output before that escape, and nothing past it.
    merged expected = merge_by_bytes(argv, control, offset, input);
    check(actual.out == expected.out && actual.err == expected.err &&
          actual.status == expected.status);
    return 0;
}
