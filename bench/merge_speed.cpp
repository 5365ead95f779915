// Times the merge alone: a template read into memory is fed to the merge's block steps a
// block at a time, and the merged output goes to /dev/null, so that no pipe and no other
// process counts.
// Usage: tolvak_merge_speed [--path PATH] [--once] TEMPLATE PASSES ARGUMENT... (the
// control character is $), where PATH is one that `tolvak_merge_speed --paths` names:
// avx512, avx2 or neon, the indexed paths' kernel that the merge takes, or sse2 or
// neon-stretch, the stretch loops alone, as on a processor without the paths above it;
// the program's own choice without --path.
// Prints the fastest pass's seconds of the thread's processor time, the block copies
// taken off; this processor's cycles a second, measured by the same clock in the same
// run; and what one read of that clock costs, in nanoseconds.
// With --once, for counting instructions (bench/neon_instructions): one pass and nothing
// else, untimed, printing nothing; a pass that merges if PASSES is 1, one that only
// copies the blocks if PASSES is 0, so that a run of each on the same template differ
// by the merge alone.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "kernels.h"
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

// The thread's processor time in seconds: time the thread waited, or another process
// ran, does not count.
double thread_seconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Cycles a second, from a chain of dependent 64-bit multiplies timed as the merge is: each
// waits for the one before, and takes 3 cycles on the x86-64 processors of the last decade
// whatever their clock, so the figure follows the clock the merge ran at. The fastest of a
// few tries counts.
double cycles_per_second() {
    constexpr std::uint64_t multiplies = 20000000;
    constexpr double cycles_per_multiply = 3;
    double fastest = 0;
    std::uint64_t product = 3;
    for (int attempt = 0; attempt < 5; ++attempt) {
        double started = thread_seconds();
        for (std::uint64_t step = 0; step < multiplies; ++step) {
            product *= 0x9e3779b97f4a7c15;
            __asm__ volatile("" : "+r"(product)); // keeps the chain as written
        }
        double taken = thread_seconds() - started;
        if (attempt == 0 || taken < fastest) fastest = taken;
    }
    if (product == 0) std::puts(""); // the product is odd, so never; keeps the chain alive
    return multiplies * cycles_per_multiply / fastest;
}

// What one read of the clock costs, in seconds: a read of the thread's clock is a system
// call, which a virtual machine makes take a few microseconds, as long as merging some
// KiB, so the passes below read it only at their ends.
double clock_read_seconds() {
    constexpr int reads = 100000;
    double started = thread_seconds();
    for (int read = 1; read < reads; ++read) thread_seconds();
    return (thread_seconds() - started) / reads;
}

// One pass over the whole template, in blocks as the program reads them, timed whole:
// each block is copied into a buffer of one block, where a read would have put it, so
// that the merge finds its input in the cache as it does in the program; then, unless
// `copies_only`, merged. The passes with copies alone tell what the copies take, which
// is taken off the merge's time.
// The kernel that a pass's merge takes.
const indexed_kernel *pass_kernel = best_indexed_kernel();

double pass(const std::string &text, std::vector<char *> &argv, int null_fd, bool copies_only) {
    static merge_state merge;
    static char block[merge_block_size];
    double started = thread_seconds();
    if (!copies_only) {
        start_merge(&merge, dup(null_fd), write_all, STDERR_FILENO, static_cast<int>(argv.size()),
                    argv.data(), '$', nullptr);
        merge.scanner.kernel = pass_kernel;
    }
    exit_status status = status_ok;
    for (std::size_t at = 0; at < text.size() && status == status_ok; at += merge_block_size) {
        std::size_t count = std::min(merge_block_size, text.size() - at);
        std::memcpy(block, text.data() + at, count);
        if (copies_only)
            __asm__ volatile("" : : "r"(block) : "memory"); // the copy is kept, unread
        else
            status = merge_block(&merge, block, count);
    }
    if (!copies_only) status = finish_merge(&merge, status);
    double taken = thread_seconds() - started;
    if (status != status_ok) std::exit(2);
    return taken;
}

// The merge's seconds: the fastest of `passes` passes that merge, less the fastest of as
// many that only copy, taken in turn so that both see the machine alike.
double merge_seconds(const std::string &text, std::vector<char *> &argv, int null_fd, int passes) {
    double merged = pass(text, argv, null_fd, false);
    double copied = pass(text, argv, null_fd, true);
    for (int done = 1; done < passes; ++done) {
        merged = std::min(merged, pass(text, argv, null_fd, false));
        copied = std::min(copied, pass(text, argv, null_fd, true));
    }
    return merged - copied;
}

// The stretch loops alone, as --path names them: as on a processor without a kernel.
#if defined(__aarch64__)
const char *const stretch_loops = "neon-stretch";
#else
const char *const stretch_loops = "sse2";
#endif

// Whether the merge can take the stretch loops here: where the build has vectors.
bool stretch_loops_here() { return std::strcmp(scanner_name(), "plain") != 0; }

} // namespace

int main(int argc, char *argv[]) {
    if (argc == 2 && std::strcmp(argv[1], "--paths") == 0) {
        for (std::size_t row = 0; row < kernel_count; ++row)
            if (kernel_table[row]->runs_here()) std::printf("%s\n", kernel_table[row]->id);
        if (stretch_loops_here()) std::printf("%s\n", stretch_loops);
        return 0;
    }
    if (argc > 2 && std::strcmp(argv[1], "--path") == 0) {
        const indexed_kernel *kernel = kernel_with_id(argv[2]);
        const bool stretch = std::strcmp(argv[2], stretch_loops) == 0 && stretch_loops_here();
        if (!stretch && (kernel == nullptr || !kernel->runs_here())) {
            std::fprintf(stderr, "%s: no path '%s' here\n", argv[0], argv[2]);
            return 2;
        }
        pass_kernel = kernel;
        argc -= 2;
        argv += 2;
    }
    bool once = argc > 1 && std::strcmp(argv[1], "--once") == 0;
    if (once) {
        --argc;
        ++argv;
    }
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s [--path PATH] [--once] TEMPLATE PASSES ARGUMENT...\n",
                     argv[0]);
        return 2;
    }
    const std::string text = read_template(argv[1]);
    int passes = std::atoi(argv[2]);
    std::vector<char *> arguments = {argv[0]};
    for (int at = 3; at < argc; ++at) arguments.push_back(argv[at]);
    int null_fd = open("/dev/null", O_WRONLY);
    if (text.empty() || passes < (once ? 0 : 1) || (once && passes > 1) || null_fd < 0) return 2;
    if (once) {
        pass(text, arguments, null_fd, passes == 0);
        return 0;
    }
    std::printf("%.6f %.0f %.1f\n", merge_seconds(text, arguments, null_fd, passes),
                cycles_per_second(), clock_read_seconds() * 1e9);
    return 0;
}
