// Fuzzes the command-line decision and the merge core with chosen arguments and input.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "command_line.h"
#include "kernels.h"
#include "merge_harness.h"
#include "merge_state.h"
#include "scanners.h"

namespace {

// What the merges of this run reached, told as the fuzzer ends, with the table of kernels
// and the ones that this processor runs: fuzz/check-reach fails a run that reached less
// than the seeds do, count by count. Among them: the blocks on either indexed path with
// each kernel; a stretch with more escapes than the kernel's fixed offsets; a selector
// carried from one chunk to the next; a chunk within its bound with either store of
// replacements, a long one taken within it, and one that stopped; a chunk checked at each
// escape; a run longer than either path's stores; and AVX-512's masked store.
merge_counts reached;
// The indexed paths' blocks, for each kernel of the table, by its place there.
std::vector<std::array<std::size_t, indexed_store_kinds>> kernel_blocks(kernel_count);

// "kernels: avx512 avx512f ... popcnt; avx2 avx2 bmi1 popcnt": the table, with the
// processor's flags that each row asks for.
std::string table_line() {
    std::string line = "kernels:";
    for (std::size_t row = 0; row < kernel_count; ++row)
        line =
            line + (row == 0 ? " " : "; ") + kernel_table[row]->id + " " + kernel_table[row]->flags;
    return line;
}

// "(kernels avx512 avx2 here)", or "(no kernel here)".
std::string kernels_marker() {
    const std::vector<const indexed_kernel *> kernels = kernels_here();
    std::string marker = "(kernels";
    for (const indexed_kernel *kernel : kernels) marker = marker + " " + kernel->id;
    return kernels.empty() ? "(no kernel here)" : marker + " here)";
}

void tell_what_was_reached() {
    const indexed_counts &indexed = reached.indexed;
    std::string blocks;
    for (std::size_t row = 0; row < kernel_count; ++row)
        for (int stores = 0; stores < indexed_store_kinds; ++stores)
            blocks += ", " + std::to_string(kernel_blocks[row][stores]) + " indexed " +
                      (stores == far_stores ? "far " : "close ") + kernel_table[row]->id;
    std::fprintf(
        stderr,
        "%s\nreached: %zu blocks short copy, %zu long copy%s %s; %zu stretches past their "
        "fixed offsets, %zu selectors carried into a chunk, %zu times output full in a scan, "
        "%zu chunks within their bound, %zu with wide replacements, %zu long replacements "
        "within a bound, %zu stopped, %zu chunks checked, %zu runs looped close, %zu runs "
        "looped far, %zu bytes masked\n",
        table_line().c_str(), reached.short_copy_blocks, reached.long_copy_blocks, blocks.c_str(),
        kernels_marker().c_str(), indexed.stretches_past_fixed, indexed.selectors_carried,
        reached.output_full_in_scan, indexed.chunks_within_bound, indexed.wide_replacement_chunks,
        indexed.long_replacements_within_bound, indexed.bounds_stopped, indexed.chunks_checked,
        indexed.runs_looped[close_stores], indexed.runs_looped[far_stores], indexed.masked_bytes);
}

// Adds a merge's counts, its indexed blocks to those of the kernel it ran on.
void add_reached(const merge_counts &counts, const indexed_kernel *kernel) {
    reached.short_copy_blocks += counts.short_copy_blocks;
    reached.long_copy_blocks += counts.long_copy_blocks;
    reached.output_full_in_scan += counts.output_full_in_scan;
    indexed_counts &indexed = reached.indexed;
    for (std::size_t row = 0; row < kernel_count; ++row)
        if (kernel_table[row] == kernel)
            for (int stores = 0; stores < indexed_store_kinds; ++stores)
                kernel_blocks[row][stores] += counts.indexed.blocks[stores];
    for (int stores = 0; stores < indexed_store_kinds; ++stores)
        indexed.runs_looped[stores] += counts.indexed.runs_looped[stores];
    indexed.stretches_past_fixed += counts.indexed.stretches_past_fixed;
    indexed.selectors_carried += counts.indexed.selectors_carried;
    indexed.chunks_within_bound += counts.indexed.chunks_within_bound;
    indexed.wide_replacement_chunks += counts.indexed.wide_replacement_chunks;
    indexed.long_replacements_within_bound += counts.indexed.long_replacements_within_bound;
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
// the input. The count byte also pins the vector path, or leaves it to be chosen, with
// the best kernel here; or pins an indexed path with the second best, where there is one.
// An indexed path is pinned only where the processor has a kernel. An argument that is the
// one byte 0xFF stands for one that the platform could not hand over.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const char *bytes = reinterpret_cast<const char *>(data);
    std::size_t at = 0;
    std::vector<std::string> args = {"tolvak"};
    std::size_t count = size > 0 ? data[at] % 40 : 0;
    const std::size_t pin = size > 0 ? data[at++] / 40 : 0;
    static const std::vector<const indexed_kernel *> kernels = kernels_here();
    auto path = static_cast<vector_path>(pin % vector_paths);
    const indexed_kernel *kernel = kernels.empty() ? nullptr : kernels.front();
    if (pin >= vector_paths) {
        path = pin == vector_paths ? path_indexed_close : path_indexed_far;
        if (kernels.size() > 1) kernel = kernels[1];
    }
    if ((path == path_indexed_close || path == path_indexed_far) && kernel == nullptr)
        path = path_chosen;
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
    merged actual =
        merge_in_pieces(argv, control, input, pieces_of(input.size(), piece), {path, kernel});
    add_reached(actual.counts, kernel);
    merged expected = merge_by_bytes(argv, control, input);
    if (actual.out != expected.out || actual.err != expected.err ||
        actual.status != expected.status)
        std::abort();
    return 0;
}
