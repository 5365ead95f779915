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

// The data: a count byte, that many NUL-terminated arguments, a piece-size byte, then
// the input. The count byte also pins the vector path, or leaves it to be chosen; the
// indexed path is pinned only where the processor has it. An argument that is the one
// byte 0xFF stands for one that the platform could not hand over.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const char *bytes = reinterpret_cast<const char *>(data);
    std::size_t at = 0;
    std::vector<std::string> args = {"tolvak"};
    std::size_t count = size > 0 ? data[at] % 40 : 0;
    auto path = static_cast<vector_path>(size > 0 ? data[at++] / 40 % 4 : 0);
    if (path == path_indexed && !indexed_scanner_available()) path = path_chosen;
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
    for (std::string &arg : args) argv.push_back(arg == "\xff" ? nullptr : arg.data());
    int control;
    int offset;
    if (read_command_line(static_cast<int>(argv.size()), argv.data(), &control, &offset) ==
        command_help)
        return 0;
    argv.erase(argv.begin(), argv.begin() + offset);

    std::vector<std::size_t> pieces;
    for (std::size_t left = input.size(); left > 0; left -= std::min(left, piece))
        pieces.push_back(std::min(left, piece));
    // The byte-at-a-time filter fixes everything: the bytes, what a stop may have
    // written before it, the message and the status.
    merged actual = merge_in_pieces(argv, control, input, pieces, path);
    merged expected = merge_by_bytes(argv, control, input);
    if (actual.out != expected.out || actual.err != expected.err ||
        actual.status != expected.status)
        std::abort();
    return 0;
}
