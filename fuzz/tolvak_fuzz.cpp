// Fuzzes the command-line decision and the merge core with chosen arguments and input.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "command_line.h"
#include "indexed.h"
#include "merge_harness.h"
#include "merge_state.h"
#include "scanners.h"

namespace {

// What the merges of this run reached, told as the fuzzer ends, with whether this
// processor has the indexed path: tools/test fails a run that never took a stretch loop
// or never filled the output buffer in a scan; and where the indexed path is here, one
// that missed any of its boundaries: either path, a selector carried from one chunk to
// the next, a chunk within its bound with either store of replacements and one that
// stopped at a long replacement, a chunk checked at each escape, a run longer than
// either path's stores, and the far path's masked store.
merge_counts reached;

void tell_what_was_reached() {
    const indexed_counts &indexed = reached.indexed;
    std::fprintf(stderr,
                 "reached: %zu blocks short copy, %zu long copy, %zu indexed close, %zu indexed "
                 "far (%s); %zu selectors carried into a chunk, %zu times output full in a scan, "
                 "%zu chunks within their bound, %zu with wide replacements, %zu stopped at a "
                 "long one, %zu chunks checked, %zu runs looped close, %zu runs looped far, %zu "
                 "bytes masked\n",
                 reached.short_copy_blocks, reached.long_copy_blocks, indexed.blocks[close_stores],
                 indexed.blocks[far_stores],
                 indexed_scanner_available() ? "indexed path here" : "no indexed path here",
                 indexed.selectors_carried, reached.output_full_in_scan,
                 indexed.chunks_within_bound, indexed.wide_replacement_chunks,
                 indexed.bounds_stopped, indexed.chunks_checked, indexed.runs_looped[close_stores],
                 indexed.runs_looped[far_stores], indexed.masked_bytes);
}

void add_reached(const merge_counts &counts) {
    reached.short_copy_blocks += counts.short_copy_blocks;
    reached.long_copy_blocks += counts.long_copy_blocks;
    reached.output_full_in_scan += counts.output_full_in_scan;
    indexed_counts &indexed = reached.indexed;
    for (int stores = 0; stores < indexed_store_kinds; ++stores) {
        indexed.blocks[stores] += counts.indexed.blocks[stores];
        indexed.runs_looped[stores] += counts.indexed.runs_looped[stores];
    }
    indexed.selectors_carried += counts.indexed.selectors_carried;
    indexed.chunks_within_bound += counts.indexed.chunks_within_bound;
    indexed.wide_replacement_chunks += counts.indexed.wide_replacement_chunks;
    indexed.bounds_stopped += counts.indexed.bounds_stopped;
    indexed.chunks_checked += counts.indexed.chunks_checked;
    indexed.masked_bytes += counts.indexed.masked_bytes;
}

// The piece size a byte chooses: 1 to 192 bytes, which put escapes across every place of
// a stretch; a chunk and up to a few stretches, which end the indexed path's chunks at
// every place; or a whole block.
std::size_t piece_size(std::uint8_t byte) {
    if (byte < 192) return 1 + std::size_t{byte};
    if (byte < 255) return chunk_size + (byte - 192u) * 7;
    return merge_block_size;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    std::atexit(tell_what_was_reached);
    return 0;
}

// The data: a count byte, that many NUL-terminated arguments, a piece-size byte, then
// the input. The count byte also pins the vector path, or leaves it to be chosen; the
// indexed path is pinned only where the processor has it. An argument that is the one
// byte 0xFF stands for one that the platform could not hand over.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const char *bytes = reinterpret_cast<const char *>(data);
    std::size_t at = 0;
    std::vector<std::string> args = {"tolvak"};
    std::size_t count = size > 0 ? data[at] % 40 : 0;
    auto path = static_cast<vector_path>(size > 0 ? data[at++] / 40 % vector_paths : 0);
    bool indexed = path == path_indexed_close || path == path_indexed_far;
    if (indexed && !indexed_scanner_available()) path = path_chosen;
    while (args.size() <= count && at < size) {
        const void *nul = std::memchr(bytes + at, 0, size - at);
        std::size_t end =
            nul ? static_cast<std::size_t>(static_cast<const char *>(nul) - bytes) : size;
        args.emplace_back(bytes + at, end - at);
        at = end + 1;
    }
    std::size_t piece = at < size ? piece_size(data[at++]) : merge_block_size;
    std::string input = at < size ? std::string(bytes + at, size - at) : std::string();

    std::vector<char *> argv;
    for (std::string &arg : args) argv.push_back(arg == "\xff" ? nullptr : arg.data());
    int control;
    int offset;
    if (read_command_line(static_cast<int>(argv.size()), argv.data(), &control, &offset) ==
        command_help)
        return 0;
    argv.erase(argv.begin(), argv.begin() + offset);

    // The byte-at-a-time filter fixes everything: the bytes, what a stop may have
    // written before it, the message and the status. A store past the end of a buffer
    // adds a line to the merge's messages.
    merged actual = merge_in_pieces(argv, control, input, pieces_of(input.size(), piece), {path});
    add_reached(actual.counts);
    merged expected = merge_by_bytes(argv, control, input);
    if (actual.out != expected.out || actual.err != expected.err ||
        actual.status != expected.status)
        std::abort();
    return 0;
}
