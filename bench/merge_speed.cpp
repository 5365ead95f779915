// Times the merge alone: a template read into memory is fed to the merge's block steps a
// block at a time, and the merged output goes to /dev/null, so that no pipe and no other
// process counts.
// Usage: tolvak_merge_speed TEMPLATE PASSES ARGUMENT... (the control character is $).
// Prints the fastest pass's seconds.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "merge_state.h"

namespace {

std::string read_template(const char *path) {
    std::string text;
    FILE *file = std::fopen(path, "rb");
    if (file == nullptr) return text;
    char piece[1 << 16];
    for (std::size_t got; (got = std::fread(piece, 1, sizeof piece, file)) > 0;)
        text.append(piece, got);
    std::fclose(file);
    return text;
}

// One merge of the whole template, in blocks as the program reads them; its seconds.
// Each block is first copied into a buffer of one block, where a read would have put it,
// so that the merge finds its input in the cache as it does in the program; only the
// merge is timed.
double merge_once(const std::string &text, std::vector<char *> &argv, int null_fd) {
    using clock = std::chrono::steady_clock;
    static merge_state merge;
    static char block[merge_block_size];
    auto started = clock::now();
    start_merge(&merge, dup(null_fd), write_all, STDERR_FILENO, static_cast<int>(argv.size()),
                argv.data(), '$', nullptr);
    clock::duration taken = clock::now() - started;
    exit_status status = status_ok;
    for (std::size_t at = 0; at < text.size() && status == status_ok; at += merge_block_size) {
        std::size_t count = std::min(merge_block_size, text.size() - at);
        std::memcpy(block, text.data() + at, count);
        started = clock::now();
        status = merge_block(&merge, block, count);
        taken += clock::now() - started;
    }
    started = clock::now();
    status = finish_merge(&merge, status);
    taken += clock::now() - started;
    if (status != status_ok) std::exit(2);
    return std::chrono::duration<double>(taken).count();
}

} // namespace

int main(int argc, char *argv[]) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s TEMPLATE PASSES ARGUMENT...\n", argv[0]);
        return 2;
    }
    const std::string text = read_template(argv[1]);
    int passes = std::atoi(argv[2]);
    std::vector<char *> arguments = {argv[0]};
    for (int at = 3; at < argc; ++at) arguments.push_back(argv[at]);
    int null_fd = open("/dev/null", O_WRONLY);
    if (text.empty() || passes < 1 || null_fd < 0) return 2;
    double fastest = merge_once(text, arguments, null_fd);
    for (int pass = 1; pass < passes; ++pass)
        fastest = std::min(fastest, merge_once(text, arguments, null_fd));
    std::printf("%.6f\n", fastest);
    return 0;
}
