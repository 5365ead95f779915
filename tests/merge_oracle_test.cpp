// The block-at-a-time filter checked against the obvious byte-at-a-time one on random inputs.
#include <gtest/gtest.h>

#if defined(__x86_64__)
#include <cpuid.h>
#endif

#ifdef _WIN32
#include <windows.h>
#else
#include <csetjmp>
#include <csignal>
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstring>
#include <functional>
#include <iostream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "fences.h"
#include "kernels.h"
#include "merge_harness.h"
#include "merge_state.h"
#include "output_buffer.h"
#include "scanners.h"

namespace {

// Bytes that matter to the scanner come often, or, in a sparse template, about once in
// 80 bytes, so that runs grow past every store the vector paths make; any byte can come.
std::string random_template(std::mt19937 &random, size_t length, bool sparse) {
    static const std::string interesting = "%$%$%$%$19AZaz0x\n ";
    std::string text;
    for (size_t n = 0; n < length; ++n) {
        if (sparse && random() % 80 != 0)
            text += 'w';
        else if (random() % 3 == 0)
            text += static_cast<char>(random() % 256);
        else
            text += interesting[random() % interesting.size()];
    }
    return text;
}

std::vector<size_t> random_pieces(std::mt19937 &random, size_t length) {
    std::vector<size_t> pieces;
    // Tiny pieces put escapes across every boundary; large ones cross the output buffer.
    size_t largest = 1 + random() % (length < 1000 && random() % 2 ? 4 : 3 * merge_block_size);
    while (length > 0) {
        size_t piece = std::min<size_t>(length, random() % (largest + 1));
        pieces.push_back(piece);
        length -= piece;
    }
    return pieces;
}

#ifndef TOLVAK_CHECKS_PLAIN_SCANNER
// The indexed paths' kernels that this processor, and the system, can run, best first, as
// the processor itself says: AVX-512 F, BW, VBMI and VBMI2, with BMI1, BMI2 and popcnt,
// and the system saving the vector and mask registers; AVX and AVX2, with BMI1 and
// popcnt, and the system saving the vector registers. Every 64-bit ARM processor has NEON.
std::vector<std::string> kernels_the_processor_has() {
#if defined(__x86_64__)
    unsigned eax, ebx, ecx, edx;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return {};
    const bool popcnt = ecx & (1u << 23), xsave_enabled = ecx & (1u << 27), avx = ecx & (1u << 28);
    if (!popcnt || !xsave_enabled || !avx || !__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx))
        return {};
    const bool bmi1 = ebx & (1u << 3), bmi2 = ebx & (1u << 8);
    const bool avx512 = (ebx & (1u << 16)) && (ebx & (1u << 30)) && (ecx & (1u << 1)) &&
                        (ecx & (1u << 6)) && bmi1 && bmi2;
    const bool avx2 = (ebx & (1u << 5)) && bmi1;
    unsigned saved, high;
    __asm__("xgetbv" : "=a"(saved), "=d"(high) : "c"(0));
    std::vector<std::string> kernels;
    if (avx512 && (saved & 0xe6) == 0xe6) kernels.push_back("avx512");
    if (avx2 && (saved & 0x6) == 0x6) kernels.push_back("avx2");
    return kernels;
#elif defined(__aarch64__)
    return {"neon"};
#else
    return {};
#endif
}

// Whether the build's cap lets the program take the kernel with this id. The cap is read
// as the build's cache holds it (TOLVAK_HIGHEST_PATH), and not as the code is given it,
// so that a cap that reaches the code as another shows.
bool within_the_cap(const std::string &id) {
    const std::string cap = TOLVAK_HIGHEST_PATH;
    if (cap.empty()) return true;
    if (cap == "avx2") return id == "avx2";
    return false; // "sse2": the stretch loops alone
}

// The kernel that the program must take on a processor with the kernels of these ids,
// best first: the best within the cap that this build has.
const indexed_kernel *best_within_the_cap(const std::vector<std::string> &ids) {
    for (const std::string &id : ids) {
        const indexed_kernel *kernel = kernel_with_id(id.c_str());
        if (kernel != nullptr && within_the_cap(id)) return kernel;
    }
    return nullptr;
}

// The kernel that the program must take here.
const indexed_kernel *kernel_expected_here() {
    return best_within_the_cap(kernels_the_processor_has());
}
#endif

// The ids of these kernels.
std::vector<std::string> ids_of(const std::vector<const indexed_kernel *> &kernels) {
    std::vector<std::string> ids;
    for (const indexed_kernel *kernel : kernels) ids.push_back(kernel->id);
    return ids;
}

// A vector path that a test pins, with the kernel for an indexed one.
struct pinned_path {
    vector_path path;
    const indexed_kernel *kernel;
};

// The vector paths that a test can pin on this processor: the stretch loops, and the
// indexed paths with each kernel.
std::vector<pinned_path> pinned_paths() {
    std::vector<pinned_path> paths = {{path_short_copy, nullptr}, {path_long_copy, nullptr}};
    for (const indexed_kernel *kernel : kernels_here())
        paths.insert(paths.end(), {{path_indexed_close, kernel}, {path_indexed_far, kernel}});
    return paths;
}

// Whether this build merges with a vector scanner, whose paths the merge counts.
bool has_vector_paths() { return std::string(scanner_name()) != "plain"; }

// Every test here checks the scanner that this program was built with, and each of its
// vector paths, the indexed ones with every kernel the processor has; the portable tests
// check the plain scanner. A processor without a vector scanner says so, rather than
// passing this silently; one with a kernel must have the indexed paths with it, and the
// tests must pin them.
TEST(scanner, is_the_one_these_tests_are_for) {
    const std::string name = scanner_name();
#ifdef TOLVAK_CHECKS_PLAIN_SCANNER
    EXPECT_EQ(name, "plain");
    EXPECT_EQ(best_indexed_kernel(), nullptr);
#else
    if (name == "plain") GTEST_SKIP() << "this build merges with the plain scanner only";
    EXPECT_EQ(ids_of(kernels_here()), kernels_the_processor_has());
    const indexed_kernel *best = kernel_expected_here();
    EXPECT_EQ(best_indexed_kernel(), best);
    const std::string best_id = best != nullptr ? best->id : "";
#ifdef __SSE2__
    EXPECT_EQ(name, best_id == "avx512" ? "SSE2 and AVX-512 VBMI2"
                    : best_id == "avx2" ? "SSE2 and AVX2"
                                        : "SSE2");
#else
    EXPECT_EQ(name, "NEON");
#endif
#endif
}

#ifndef TOLVAK_CHECKS_PLAIN_SCANNER
// A writer that takes everything, for a merge whose output no row reads.
int discard(int, const char *, size_t) { return 0; }

// The kernel that a merge takes as it starts, as the program's own merges take it, with no
// harness to set it: the best that the processor has within the cap. Its blocks then run
// on that kernel's indexed path, or on a stretch loop where there is none.
TEST(scanner, a_merge_starts_with_the_best_kernel_here) {
    if (!has_vector_paths()) GTEST_SKIP() << "this build merges with the plain scanner only";
    static merge_state merge;
    char *argv[] = {const_cast<char *>("tolvak"), const_cast<char *>("r")};
    start_merge(&merge, -1, discard, -1, 2, argv, '%', unwritable_reason);
    const indexed_kernel *expected = kernel_expected_here();
    EXPECT_EQ(merge.scanner.kernel, expected) << "the choice of " << scanner_name();
    // Escapes close together, from the first block on: the close indexed path, or the
    // short copy.
    std::string dense;
    for (int n = 0; n < 5000; ++n) dense += "ab%1";
    for (int block = 0; block < 2; ++block)
        ASSERT_EQ(merge_block(&merge, dense.data(), dense.size()), status_ok);
    ASSERT_EQ(finish_merge(&merge, status_ok), status_ok);
    const merge_counts &counts = merge.scanner.counts;
    EXPECT_EQ(blocks_on(counts, expected == nullptr ? path_short_copy : path_indexed_close), 2u);
    std::cout << "the merge takes: " << scanner_name() << "\n";
}
#endif

std::string kernel_name(const indexed_kernel *kernel) {
    return kernel != nullptr ? std::string(" (") + kernel->id + ")" : "";
}

// Each kernel is found by its whole id, and nothing by a part of one or more.
TEST(scanner, finds_each_kernel_by_its_whole_id) {
    for (std::size_t row = 0; row < kernel_count; ++row) {
        const std::string id = kernel_table[row]->id;
        EXPECT_EQ(kernel_with_id(id.c_str()), kernel_table[row]) << id;
        EXPECT_EQ(kernel_with_id(id.substr(0, id.size() - 1).c_str()), nullptr) << id;
        EXPECT_EQ(kernel_with_id((id + "x").c_str()), nullptr) << id;
    }
    EXPECT_EQ(kernel_with_id(""), nullptr);
    EXPECT_EQ(kernel_with_id("sse2"), nullptr);
}

#ifndef TOLVAK_CHECKS_PLAIN_SCANNER
// The processors that the choice is held to, whichever this one is: each runs the kernels
// it lists.
std::vector<std::string> simulated;
bool simulated_runs(const indexed_kernel &kernel) {
    return std::find(simulated.begin(), simulated.end(), kernel.id) != simulated.end();
}

// The choice on processors of every kind, this one's too: the best kernel that each has,
// within the cap as the build's cache names it.
TEST(scanner, takes_the_best_kernel_within_the_cap_on_every_processor) {
    const std::vector<std::vector<std::string>> processors = {
        {"avx512", "avx2"}, {"avx2"}, {}, {"neon"}};
    for (const std::vector<std::string> &processor : processors) {
        simulated = processor;
        EXPECT_EQ(best_kernel_among(simulated_runs), best_within_the_cap(processor))
            << "a processor with " << processor.size() << " kernels"
            << (processor.empty() ? "" : ", " + processor.front()) << " first";
    }
}
#endif

std::string path_name(vector_path path, const indexed_kernel *kernel = nullptr) {
    switch (path) {
    case path_short_copy:
        return ", short run copy";
    case path_long_copy:
        return ", long run copy";
    case path_indexed_close:
        return std::string(", indexed close") + kernel_name(kernel);
    case path_indexed_far:
        return std::string(", indexed far") + kernel_name(kernel);
    default:
        return ", chosen";
    }
}

std::string path_name(const pinned_path &pinned) { return path_name(pinned.path, pinned.kernel); }

TEST(merge_blocks, agree_with_the_byte_at_a_time_filter) {
    std::mt19937 random(20261213);
    std::vector<std::string> texts;
    // Arguments of up to 6 bytes, of 17 to 32 and of 33 to 38, which each path stores
    // its own way.
    for (int n = 0; n < 40; ++n)
        texts.push_back(std::string(random() % 5 + (n % 3) * 16, 'v') + std::to_string(n));
    std::string huge(merge_block_size - 1, 'L'); // goes out directly, past the output buffer
    const std::vector<pinned_path> pinned = pinned_paths();
    for (int round = 0; round < 5000; ++round) {
        std::vector<char *> argv = {const_cast<char *>("tolvak")};
        size_t count = random() % 38;
        for (size_t n = 0; n < count; ++n) argv.push_back(texts[random() % texts.size()].data());
        if (round % 50 == 0 && count > 0) argv.back() = huge.data();
        // An argument that the platform could not hand over stops the merge where it is named.
        if (round % 7 == 0 && count > 0) argv[1 + random() % count] = nullptr;
        // Short templates find the edges; some run to several blocks.
        size_t length = random() % 30 == 0 ? random() % (2 * merge_block_size) : random() % 200;
        std::string input = random_template(random, length, round % 3 == 0);
        int control = random() % 2 ? '$' : '%';
        merged expected = merge_by_bytes(argv, control, input);
        // The path as the program chooses it, and each one pinned.
        pinned_path path = round % 4 == 0 ? pinned_path{path_chosen, best_indexed_kernel()}
                                          : pinned[round / 4 % pinned.size()];
        merged actual = merge_in_pieces(argv, control, input, random_pieces(random, length),
                                        {path.path, path.kernel});
        ASSERT_EQ(actual.status, expected.status) << "round " << round << path_name(path);
        ASSERT_EQ(actual.err, expected.err) << "round " << round << path_name(path);
        ASSERT_TRUE(actual.out == expected.out)
            << "round " << round << path_name(path) << ": output differs";
    }
}

std::vector<char *> argv_of(const std::vector<std::string> &args) {
    std::vector<char *> argv = {const_cast<char *>("tolvak")};
    for (const std::string &arg : args) argv.push_back(const_cast<char *>(arg.c_str()));
    return argv;
}

// The fewest bytes a block must hold for every vector path to have a stretch to scan,
// whatever the processor's stretch: the widest stretch and the long copy, a selector
// after them, and one byte that may close an escape the block before opened.
constexpr size_t block_every_path_scans = 64 + 128 + 1 + 1;

// Feeds `size` bytes from `input` in pieces of `piece` bytes and checks the result
// against the oracle, with each vector path this processor has pinned in turn. Each path
// counts a block it ran: no block may count on a path other than the pinned one, and every
// block that any path would scan, of those merged whole before a stop, must count on it.
// With output held in the buffer before the first piece, a chunk's bound cannot fit, and
// an indexed path that scans a block must take its escapes with a check at each.
void expect_agreement(const std::vector<std::string> &args, const char *input, size_t size,
                      size_t piece, const std::string &what, size_t output_held = 0) {
    const std::vector<char *> argv = argv_of(args);
    const std::vector<size_t> pieces = pieces_of(size, piece);
    merged expected = merge_by_bytes(argv, '%', std::string(input, size));
    for (const pinned_path &path : pinned_paths()) {
        merged actual = merge_in_pieces(argv, '%', input, pieces,
                                        {path.path, path.kernel, nullptr, output_held});
        ASSERT_EQ(actual.status, expected.status) << what << path_name(path);
        ASSERT_EQ(actual.err, expected.err) << what << path_name(path);
        ASSERT_TRUE(actual.out == expected.out) << what << path_name(path) << ": output differs";
        size_t scanning = 0, on_any_path = 0;
        for (size_t at = 0; at < actual.pieces_merged; ++at)
            scanning += pieces[at] >= block_every_path_scans ? 1 : 0;
        for (int other = path_short_copy; other < vector_paths; ++other)
            on_any_path += blocks_on(actual.counts, static_cast<vector_path>(other));
        ASSERT_EQ(blocks_on(actual.counts, path.path), on_any_path)
            << what << path_name(path) << ": blocks scanned on another path";
        if (has_vector_paths()) {
            ASSERT_GE(on_any_path, scanning)
                << what << path_name(path) << ": blocks scanned on the pinned path";
        }
        if (output_held > 0 && path.kernel != nullptr && on_any_path > 0) {
            ASSERT_GT(actual.counts.indexed.chunks_checked, 0u)
                << what << path_name(path) << ": no chunk checked at each escape";
        }
    }
}

void expect_agreement(const std::vector<std::string> &args, const std::string &input, size_t piece,
                      const std::string &what) {
    expect_agreement(args, input.data(), input.size(), piece, what);
}

std::string with_escape_at(size_t offset, size_t length, const std::string &escape) {
    std::string text(length, 'x');
    text.replace(offset, escape.size(), escape);
    return text;
}

// Replacements of every length around a vector and the padding, and beyond it.
const size_t argument_lengths[] = {0, 1, 2, 3, 15, 16, 17, 31, 32, 33, 47, 48, 63, 64, 65, 300};

TEST(merge_blocks, agree_with_the_control_character_at_every_offset_of_a_stretch) {
    for (size_t length : argument_lengths) {
        const std::vector<std::string> args = {std::string(length, 'r'), "s"};
        for (size_t offset = 0; offset < 300; ++offset) {
            // A second escape at every distance from the first, and a doubled control
            // character whose second half is a selector and opens nothing.
            std::string input = with_escape_at(offset, 400, "%1");
            input.replace(offset + 2 + offset % 131, 4, "%%%2");
            expect_agreement(args, input, merge_block_size,
                             "offset " + std::to_string(offset) + ", length " +
                                 std::to_string(length));
        }
    }
}

TEST(merge_blocks, agree_with_the_control_character_at_every_offset_around_a_block_end) {
    const std::vector<std::string> args = {"five5", std::string(40, 'f')};
    for (size_t offset = merge_block_size - 140; offset < merge_block_size + 140; ++offset) {
        std::string input = with_escape_at(offset, 2 * merge_block_size, "%1");
        input.replace(offset - 70, 2, "%2");
        expect_agreement(args, input, merge_block_size, "offset " + std::to_string(offset));
    }
}

TEST(merge_blocks, agree_with_control_characters_at_every_offset_around_a_chunk_end) {
    const std::vector<std::string> args = {"one", std::string(40, 'f')};
    const size_t chunk = chunk_size;
    for (size_t offset = chunk - 70; offset < chunk + 70; ++offset) {
        // The chunk before is as full of escapes as a chunk can be, up to a streak of
        // control characters of each length that ends here, so that escapes and
        // selectors alternate across the chunk's end; the selector after it is the
        // first byte of the next chunk, or the last of this one.
        for (size_t streak = 1; streak <= 5; ++streak) {
            std::string input(3 * chunk, 'x');
            for (size_t at = 0; at + 2 <= offset - streak; at += 2) input.replace(at, 2, "%2");
            input.replace(offset - streak, streak, std::string(streak, '%'));
            input[offset] = '1';
            expect_agreement(args, input, merge_block_size,
                             "offset " + std::to_string(offset) + ", streak " +
                                 std::to_string(streak));
        }
    }
}

TEST(merge_blocks, agree_where_the_output_fills_its_buffer_exactly) {
    // Each "%1" grows by eight bytes; a shifted start puts the end of a run, of a
    // replacement and of an escape at every place around the output buffer's end.
    const std::vector<std::string> args = {"ten bytes.", std::string(100, 'h')};
    std::string escapes;
    while (escapes.size() < output_buffer_size) escapes += "ab%1";
    escapes += std::string(200, 'z') + "%2" + std::string(200, 'z');
    for (size_t shift = 0; shift < 160; ++shift)
        expect_agreement(args, std::string(shift, 's') + escapes, merge_block_size,
                         "shift " + std::to_string(shift));
    // Shifted by 4092 bytes, the escape that fills the buffer is the last of its chunk, the
    // 22nd: it takes the output 8 bytes past the buffer's end, where the next chunk starts.
    expect_agreement(args, std::string(4092, 's') + escapes, merge_block_size, "shift 4092");
    for (size_t shift = 0; shift < 160; ++shift)
        expect_agreement(args, std::string(output_buffer_size - shift, 'l') + "%1%2",
                         merge_block_size, "long run less " + std::to_string(shift));
    // The furthest stores: a run as long as a run copy, then a replacement as long as the
    // padding, taken at every place of the output buffer's last unit, so that one is
    // taken with the buffer a byte short of full.
    const std::vector<std::string> padded = {std::string(replacement_pad, 'p')};
    for (size_t run : {size_t{64}, size_t{128}}) {
        std::string units;
        while (units.size() < merge_block_size) units += std::string(run, 'x') + "%1";
        for (size_t shift = 0; shift < run + replacement_pad; ++shift)
            expect_agreement(padded, std::string(shift, 's') + units, merge_block_size,
                             "run " + std::to_string(run) + ", shift " + std::to_string(shift));
    }
}

TEST(merge_blocks, agree_when_fed_in_pieces_of_every_small_size) {
    const std::vector<std::string> args = {"one", "", std::string(33, 't')};
    std::string input;
    for (int n = 0; n < 40; ++n) input += "ab%1%%%2c%3%" + std::string(n % 7, 'd');
    input += "%";
    for (size_t piece = 1; piece <= 70; ++piece)
        expect_agreement(args, input, piece, "pieces of " + std::to_string(piece));
}

// Memory whose last byte stands right before a page that nobody may touch, so that a
// read past the end of what it holds faults in every build.
class guarded_bytes {
public:
    explicit guarded_bytes(size_t size) {
#ifdef _WIN32
        SYSTEM_INFO system;
        GetSystemInfo(&system);
        page_ = system.dwPageSize;
        mapped_ = (size + 2 * page_ - 1) / page_ * page_;
        base_ = static_cast<char *>(
            VirtualAlloc(nullptr, mapped_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        DWORD old;
        if (base_ && !VirtualProtect(base_ + mapped_ - page_, page_, PAGE_NOACCESS, &old))
            base_ = nullptr;
#else
        page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        mapped_ = (size + 2 * page_ - 1) / page_ * page_;
        void *mapped =
            mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        base_ = mapped == MAP_FAILED ? nullptr : static_cast<char *>(mapped);
        if (base_ && mprotect(base_ + mapped_ - page_, page_, PROT_NONE) != 0) base_ = nullptr;
#endif
    }
    ~guarded_bytes() {
#ifdef _WIN32
        if (base_) VirtualFree(base_, 0, MEM_RELEASE);
#else
        if (base_) munmap(base_, mapped_);
#endif
    }
    guarded_bytes(const guarded_bytes &) = delete;
    guarded_bytes &operator=(const guarded_bytes &) = delete;
    bool usable() const { return base_ != nullptr; }
    // Where the bytes end: the first byte of the guard page.
    char *end() const { return base_ + mapped_ - page_; }
    // Whether reading the byte at `at` faults: tried for real on POSIX systems; on
    // Windows, where the emulated 32-bit Wine cannot take a fault back, as the page's
    // protection says.
    static bool read_faults(const char *at);

private:
    size_t page_ = 0;
    size_t mapped_ = 0;
    char *base_ = nullptr;
};

#ifdef _WIN32
bool guarded_bytes::read_faults(const char *at) {
    MEMORY_BASIC_INFORMATION page;
    if (VirtualQuery(at, &page, sizeof page) == 0) return false;
    return page.State != MEM_COMMIT || (page.Protect & (PAGE_NOACCESS | PAGE_GUARD)) != 0;
}
#else
sigjmp_buf read_fault;
void on_read_fault(int) { siglongjmp(read_fault, 1); }

bool guarded_bytes::read_faults(const char *at) {
    struct sigaction caught = {}, segv = {}, bus = {};
    caught.sa_handler = on_read_fault;
    sigaction(SIGSEGV, &caught, &segv);
    sigaction(SIGBUS, &caught, &bus);
    // Volatile, so that its value after the jump is the one set before the read.
    volatile bool faulted = true;
    if (sigsetjmp(read_fault, 1) == 0) {
        static_cast<void>(*static_cast<const volatile char *>(at));
        faulted = false;
    }
    sigaction(SIGSEGV, &segv, nullptr);
    sigaction(SIGBUS, &bus, nullptr);
    return faulted;
}
#endif

// The guard page that the next row relies on: its first byte faults, and the last byte
// before it does not.
TEST(merge_blocks, guard_page_faults_where_the_bytes_end) {
    guarded_bytes guarded(64);
    ASSERT_TRUE(guarded.usable()) << "no guard page could be set up";
    EXPECT_FALSE(guarded_bytes::read_faults(guarded.end() - 1));
    EXPECT_TRUE(guarded_bytes::read_faults(guarded.end()));
}

// A read past a piece returns bytes that change nothing, so only a fault can show it:
// each piece here ends at a guard page. Every length up to a chunk and a few stretches
// puts the piece's end at every place of a stretch and of a chunk's last stretch: on
// escapes close and far, runs short and long, and a control character; and on escapes
// side by side at odd and at even offsets, where a vector loop's last stretch ends in
// an escape that follows another, and the run copy from it reads furthest.
TEST(merge_blocks, read_nothing_past_the_end_of_a_piece) {
    const size_t longest = chunk_size + 4 * 64 + 1;
    std::string spaced;
    for (size_t gap = 0; spaced.size() < longest; gap = (gap + 7) % 80)
        spaced += "%1" + std::string(gap, 'x');
    // Runs up to 400 bytes, past every store of a run that a path makes, and of 320 to 383,
    // whose masked store's length wraps to nothing; and with the long argument, with the
    // output buffer nearly full, so that the indexed paths take one escape at a time, with
    // their checked copies, which read furthest.
    std::string spread, spread_long;
    for (size_t gap = 0; spread.size() < longest; gap = (gap + 37) % 400) {
        spread += "%1" + std::string(gap, 'x');
        spread_long += "%2" + std::string(gap, 'x');
    }
    std::string side_by_side;
    while (side_by_side.size() < longest + 1) side_by_side += "%1";
    const std::string inputs[] = {spaced, spread, spread_long, side_by_side, "x" + side_by_side};
    guarded_bytes guarded(longest);
    ASSERT_TRUE(guarded.usable()) << "no guard page could be set up";
    const std::vector<std::string> args = {"one", std::string(40, 'f')};
    for (const std::string &input : inputs) {
        for (size_t length = 1; length <= longest; ++length) {
            char *piece = guarded.end() - length;
            std::memcpy(piece, input.data(), length);
            const bool long_argument = input.compare(0, 2, "%2") == 0;
            const size_t held = long_argument ? output_buffer_size - 64 : 0;
            expect_agreement(args, piece, length, length,
                             input.substr(0, 8) + "..., a piece of " + std::to_string(length),
                             held);
        }
    }
}

// A long argument taken within a chunk's bound is copied in pieces from its start and
// one that ends at its end: every length around those pieces' widths, on every path, each
// taken within the bound on the indexed ones. The argument's text does not repeat, so that
// a piece copied from the wrong place shows, and it ends right before a page that nobody
// may read, so that a read past it faults.
TEST(merge_blocks, agree_on_long_arguments_of_every_width_within_the_bound) {
    for (size_t size : {33, 63, 64, 65, 127, 128, 129, 255, 256, 257, 1000}) {
        std::string text;
        for (size_t at = 0; text.size() < size; ++at) text += std::to_string(at) + ',';
        text.resize(size);
        guarded_bytes guarded(size + 1);
        ASSERT_TRUE(guarded.usable()) << "no guard page could be set up";
        char *argument = guarded.end() - size - 1;
        std::memcpy(argument, text.c_str(), size + 1);
        const std::vector<char *> argv = {const_cast<char *>("tolvak"), const_cast<char *>("one"),
                                          argument};
        std::string input;
        while (input.size() < 3 * chunk_size) input += "%2" + std::string(30, 'x') + "%1";
        const std::string what = "an argument of " + std::to_string(size);
        merged expected = merge_by_bytes(argv, '%', input);
        for (const pinned_path &path : pinned_paths()) {
            merged actual =
                merge_in_pieces(argv, '%', input, {input.size()}, {path.path, path.kernel});
            ASSERT_EQ(actual.err, expected.err) << what << path_name(path);
            ASSERT_TRUE(actual.out == expected.out)
                << what << path_name(path) << ": output differs";
            if (path.kernel != nullptr) {
                EXPECT_GT(actual.counts.indexed.long_replacements_within_bound, 0u)
                    << what << path_name(path);
            }
        }
    }
}

// The indexed paths take a chunk's escapes without a check for room at each where the
// chunk's bound fits in the output buffer: its input from the run not yet written, and
// the widest short replacement for each escape. Each row is one block: a first chunk that
// opens with a lead escape, whose replacement sets how much output the buffer holds, then
// a run without escapes to the end of some chunks, which the first escape after it
// writes; then a chunk of escapes, whose bound fits exactly, or misses by one byte or by
// one escape of the widest replacement, or exceeds even an empty output buffer; then a
// chunk without escapes. The room less the bound is the row's margin. Where a row names a
// long argument, the chunk's last escapes name it instead: the loop takes each while the
// margin, less what those before it took, holds what it writes past the widest short
// replacement, and stops at the first that it does not.
struct bound_row {
    const char *name;
    size_t widest;             // the length of the argument the escapes name
    size_t lead;               // the length of the lead escape's replacement
    size_t pending_chunks;     // chunks before the chunk of escapes, the lead's among them
    size_t escapes;            // in the chunk of escapes
    std::ptrdiff_t margin;     // the room in the output buffer less the bound
    char selector = '1';       // of the escapes; arguments before the one it names are short
    size_t long_size = 0;      // of the argument that the last escapes name, as '3'
    size_t long_escapes = 0;   // that name it
    bool last_missing = false; // the chunk's last escape names an argument not given
};

std::ostream &operator<<(std::ostream &stream, const bound_row &row) { return stream << row.name; }

const bound_row bound_rows[] = {
    {"met_exactly_with_replacements_of_16", 16, 2, 61, 512, 0},
    {"missed_by_one_byte_with_replacements_of_16", 16, 3, 61, 512, -1},
    {"missed_by_one_escape_with_replacements_of_16", 16, 2, 61, 513, -16},
    {"met_exactly_with_replacements_of_32", 32, 2, 61, 256, 0},
    {"missed_by_one_byte_with_replacements_of_32", 32, 3, 61, 256, -1},
    {"missed_by_one_escape_with_replacements_of_32", 32, 2, 61, 257, -32},
    {"too_large_for_the_whole_buffer", 16, 2, 62, 512, -4096},
    // The widest replacement is sought among every selector's.
    {"met_exactly_with_the_widest_argument_last", 32, 2, 61, 256, 0, 'z'},
    {"a_long_argument_taken_where_the_margin_holds_it", 16, 10, 61, 510, 24, '1', 40, 1},
    {"a_long_argument_stops_where_the_margin_misses_by_one_byte", 16, 11, 61, 510, 23, '1', 40, 1},
    {"two_long_arguments_taken_where_the_margin_holds_both", 16, 2, 61, 509, 48, '1', 40, 2},
    {"the_second_long_argument_stops_where_the_margin_holds_one", 16, 3, 61, 509, 47, '1', 40, 2},
    // The argument is missing: the loop stops, and the check at each escape says so.
    {"an_argument_not_given_stops_the_bound", 16, 2, 61, 512, 0, '1', 0, 0, true},
};

class chunk_bounds : public testing::TestWithParam<bound_row> {};

// Each row follows a merge whose widest short argument is as wide as any can be, in the
// same process and the same state: a merge's bound must be its own arguments'.
TEST_P(chunk_bounds, as_the_row_says) {
    const bound_row &row = GetParam();
    // The run not yet written starts after the lead escape's two bytes, whose replacement
    // the buffer already holds.
    size_t bound = (row.pending_chunks + 1) * chunk_size - 2 + row.escapes * row.widest;
    ASSERT_EQ(static_cast<std::ptrdiff_t>(output_buffer_size - row.lead - bound), row.margin)
        << "the row's own arithmetic";
    std::string input = "%2" + std::string(row.pending_chunks * chunk_size - 2, 'l');
    const size_t spacing = chunk_size / row.escapes;
    for (size_t escape = 0; escape < row.escapes; ++escape) {
        const bool names_long = escape + row.long_escapes >= row.escapes;
        const bool names_missing = row.last_missing && escape + 1 == row.escapes;
        const char selector = names_missing ? '9' : names_long ? '3' : row.selector;
        input += std::string{'%', selector} + std::string(spacing - 2, 'x');
    }
    input.resize((row.pending_chunks + 1) * chunk_size, 'x');
    input += std::string(chunk_size, 'z');
    ASSERT_LE(input.size(), merge_block_size);
    const size_t position = row.selector >= 'a' ? row.selector - 'a' + 10u : row.selector - '0';
    std::vector<std::string> args(std::max<size_t>(position, 3), "s");
    args[position - 1] = std::string(row.widest, 'w');
    args[1] = std::string(row.lead, 'd');
    if (row.long_size > 0) args[2] = std::string(row.long_size, 'L');
    const std::vector<char *> argv = argv_of(args);
    const std::vector<std::string> widest_there_is = {std::string(replacement_pad, 'p')};
    merged expected = merge_by_bytes(argv, '%', input);
    const bool within = row.margin >= 0;
    // The long arguments that the margin holds, and whether it holds every one.
    const size_t longs_held = !within || row.long_escapes == 0
                                  ? 0
                                  : std::min(row.long_escapes, static_cast<size_t>(row.margin) /
                                                                   (row.long_size - row.widest));
    const bool taken_whole = within && longs_held == row.long_escapes && !row.last_missing;
    for (const pinned_path &path : pinned_paths()) {
        if (path.kernel == nullptr) continue;
        ASSERT_EQ(merge_in_pieces(argv_of(widest_there_is), '%', "%1", {2}).status, 0);
        merged actual = merge_in_pieces(argv, '%', input, {input.size()}, {path.path, path.kernel});
        EXPECT_EQ(actual.status, expected.status) << path_name(path);
        EXPECT_EQ(actual.err, expected.err) << path_name(path);
        EXPECT_EQ(actual.err.empty(), !row.last_missing) << path_name(path);
        EXPECT_TRUE(actual.out == expected.out) << path_name(path) << ": output differs";
        // The lead's chunk is within its bound too.
        const indexed_counts &counts = actual.counts.indexed;
        EXPECT_EQ(counts.chunks_within_bound, within ? 2u : 1u) << path_name(path);
        EXPECT_EQ(counts.chunks_checked, taken_whole ? 0u : 1u) << path_name(path);
        EXPECT_EQ(counts.bounds_stopped, within && !taken_whole ? 1u : 0u) << path_name(path);
        EXPECT_EQ(counts.long_replacements_within_bound, longs_held) << path_name(path);
        EXPECT_EQ(counts.wide_replacement_chunks, row.widest > 16 ? counts.chunks_within_bound : 0u)
            << path_name(path);
    }
}

// Rows for the indexed paths, each with the kernel it names: only where the processor
// has that kernel. Left out rather than skipped elsewhere, since a skipped row stops the
// emulated 32-bit Wine.
template <class row, std::size_t rows>
std::vector<row> where_the_kernels_are(const row (&table)[rows]) {
    std::vector<row> here;
    for (const row &each : table)
        if (kernel_named(each.kernel)->runs_here()) here.push_back(each);
    return here;
}

// A row's test is named after it.
struct row_name {
    template <class row> std::string operator()(const testing::TestParamInfo<row> &info) const {
        return info.param.name;
    }
};

// The bound rows run with every kernel here, where there is one.
std::vector<bound_row> bound_rows_here() {
    if (kernels_here().empty()) return {};
    return {std::begin(bound_rows), std::end(bound_rows)};
}

GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(chunk_bounds);
INSTANTIATE_TEST_SUITE_P(bounds, chunk_bounds, testing::ValuesIn(bound_rows_here()), row_name());

// How a chunk within its bound stores each run, on each kernel. Where escapes stand close
// together: one store of 32 bytes, or a loop of them for a longer run. Where they stand
// far apart: with AVX-512, one store of 64 and a masked one of the next 64, or a loop of
// 64 from byte 64 for a run longer than 128; elsewhere, 128 bytes in whole stores, or a
// loop of them. Each row is a block of runs of the given lengths, each followed by an
// escape, that the pinned path takes within the bound, and the counts that its stores
// must make: the runs copied in a loop, and the bytes of the masked store.
struct run_row {
    const char *name;
    const char *kernel; // its id
    vector_path path;
    std::vector<size_t> runs;
    size_t looped;
    size_t masked;
};

std::ostream &operator<<(std::ostream &stream, const run_row &row) { return stream << row.name; }

const std::vector<size_t> close_runs = {0, 1, 31, 32, 33, 63, 64, 65, 200};
// 65 to 128 bytes: the masked store takes bytes 64 on; 320 to 383: the mask's length
// wraps to 0 to 63, and the loop takes the run.
const std::vector<size_t> far_runs = {0, 63, 64, 65, 127, 128, 129, 255, 256, 320, 383, 384};

const run_row run_rows[] = {
    {"avx512_close_stores_loop_past_32_bytes", "avx512", path_indexed_close, close_runs, 5, 0},
    {"avx512_far_stores_loop_past_128_bytes", "avx512", path_indexed_far, far_runs, 6, 1 + 63 + 64},
    {"avx2_close_stores_loop_past_32_bytes", "avx2", path_indexed_close, close_runs, 5, 0},
    {"avx2_far_stores_loop_past_128_bytes", "avx2", path_indexed_far, far_runs, 6, 0},
    {"neon_close_stores_loop_past_32_bytes", "neon", path_indexed_close, close_runs, 5, 0},
    {"neon_far_stores_loop_past_128_bytes", "neon", path_indexed_far, far_runs, 6, 0},
};

class run_stores : public testing::TestWithParam<run_row> {};

TEST_P(run_stores, count_as_the_row_says) {
    const run_row &row = GetParam();
    std::string input;
    for (size_t run : row.runs) input += std::string(run, 'x') + "%1";
    input += std::string(256, 'z'); // the last escape within the vector loop's reach
    const std::vector<std::string> args = {"one"};
    merged expected = merge_by_bytes(argv_of(args), '%', input);
    merged actual = merge_in_pieces(argv_of(args), '%', input, {input.size()},
                                    {row.path, kernel_named(row.kernel)});
    EXPECT_EQ(actual.err, "");
    EXPECT_TRUE(actual.out == expected.out) << "output differs";
    const indexed_counts &counts = actual.counts.indexed;
    ASSERT_EQ(counts.chunks_checked, 0u) << "a chunk was taken outside its bound";
    const indexed_stores stores = row.path == path_indexed_far ? far_stores : close_stores;
    EXPECT_EQ(counts.runs_looped[stores], row.looped);
    EXPECT_EQ(counts.masked_bytes, row.masked);
}

std::vector<run_row> run_rows_here() { return where_the_kernels_are(run_rows); }

GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(run_stores);
INSTANTIATE_TEST_SUITE_P(runs, run_stores, testing::ValuesIn(run_rows_here()), row_name());

// How many offsets stage one writes for a stretch before it needs a loop for the rest:
// with AVX2 and NEON, 8 where escapes stand close together and 4 where they stand far
// apart (AVX-512 writes every stretch's in one store). Each row is a block of stretches that
// each hold the given escapes, and says whether each stretch goes past the fixed offsets.
struct offsets_row {
    const char *name;
    const char *kernel; // its id
    vector_path path;
    size_t escapes; // in each stretch
    bool past_fixed;
};

std::ostream &operator<<(std::ostream &stream, const offsets_row &row) {
    return stream << row.name;
}

const offsets_row offsets_rows[] = {
    {"avx2_close_writes_8_offsets_with_no_loop", "avx2", path_indexed_close, 8, false},
    {"avx2_close_loops_past_8_offsets", "avx2", path_indexed_close, 9, true},
    {"avx2_far_writes_4_offsets_with_no_loop", "avx2", path_indexed_far, 4, false},
    {"avx2_far_loops_past_4_offsets", "avx2", path_indexed_far, 5, true},
    {"neon_close_writes_8_offsets_with_no_loop", "neon", path_indexed_close, 8, false},
    {"neon_close_loops_past_8_offsets", "neon", path_indexed_close, 9, true},
    {"neon_far_writes_4_offsets_with_no_loop", "neon", path_indexed_far, 4, false},
    {"neon_far_loops_past_4_offsets", "neon", path_indexed_far, 5, true},
};

class offset_chains : public testing::TestWithParam<offsets_row> {};

TEST_P(offset_chains, as_the_row_says) {
    const offsets_row &row = GetParam();
    constexpr size_t stretches = 100; // past one chunk, into the next
    std::string stretch = std::string(64, 'x');
    for (size_t escape = 0; escape < row.escapes; ++escape) stretch.replace(2 * escape, 2, "%1");
    std::string input;
    for (size_t n = 0; n < stretches; ++n) input += stretch;
    input += std::string(256, 'z'); // every stretch within the vector loop's reach
    const std::vector<std::string> args = {"one"};
    merged expected = merge_by_bytes(argv_of(args), '%', input);
    merged actual = merge_in_pieces(argv_of(args), '%', input, {input.size()},
                                    {row.path, kernel_named(row.kernel)});
    EXPECT_EQ(actual.err, "");
    EXPECT_TRUE(actual.out == expected.out) << "output differs";
    EXPECT_EQ(actual.counts.indexed.stretches_past_fixed, row.past_fixed ? stretches : 0u);
}

std::vector<offsets_row> offsets_rows_here() { return where_the_kernels_are(offsets_rows); }

GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(offset_chains);
INSTANTIATE_TEST_SUITE_P(offsets, offset_chains, testing::ValuesIn(offsets_rows_here()),
                         row_name());

// Where each of the merge's fences stands: after the padded replacements, the escape
// index and the output buffer.
using fence_in = char *(*)(merge_state *);
const fence_in merge_fences[] = {
    [](merge_state *merge) { return merge->table.fence; },
    [](merge_state *merge) { return merge->index.fence; },
    [](merge_state *merge) { return merge->output.fence; },
};

// Whether the harness says that the merge overran, where `store` wrote into its state
// once the last piece was merged, as the last store past a buffer that a merge could
// make would.
bool overrun_reported(const std::function<void(merge_state *)> &store) {
    const std::vector<std::string> args = {"one"};
    return merge_in_pieces(argv_of(args), '%', "a%1b", {2, 2},
                           {path_chosen, best_indexed_kernel(), store})
               .err == overran_line;
}

// The harness's own check. A byte written at any place of any fence is reported: of the
// two values 0x00 and 0xff, one at least differs from what the fence holds there. So is
// the whole fence written with any one byte value, as a run of one byte would write it.
TEST(merge_blocks, a_fence_written_to_is_reported) {
    EXPECT_FALSE(overrun_reported([](merge_state *) {}));
    for (size_t fence = 0; fence < std::size(merge_fences); ++fence) {
        for (size_t at = 0; at < fence_size; ++at) {
            auto store = [&](char value) {
                return overrun_reported([&](merge_state *merge) {
                    overwrite_fence(merge_fences[fence](merge), at, value);
                });
            };
            EXPECT_TRUE(store('\x00') || store('\xff')) << "fence " << fence << ", byte " << at;
        }
        for (int value = 0; value < 256; ++value) {
            EXPECT_TRUE(overrun_reported([&](merge_state *merge) {
                for (size_t at = 0; at < fence_size; ++at)
                    overwrite_fence(merge_fences[fence](merge), at, static_cast<char>(value));
            })) << "fence "
                << fence << " filled with " << value;
        }
    }
}

// Which path the merge takes for each block of a template fed in blocks of
// merge_block_size bytes or of the row's own size, as it chooses or as a test pins it. A
// block after one whose escapes stood close together takes the close path: the indexed
// path's narrow stores where the processor has it and the merge may take it, else the
// short copy. After escapes far apart, it takes the indexed path's wide stores, else the
// long copy; and after escapes rarer than one a KiB, the long copy.
struct path_row {
    const char *name;
    std::string input;
    merge_setup setup;
    size_t close_blocks; // with setup.path_chosen: blocks on the close path
    size_t far_blocks;   // on the far one; with a pinned path: every block on it
    size_t rare_blocks;  // and on the one for rare escapes
    size_t block = merge_block_size;
};

std::ostream &operator<<(std::ostream &stream, const path_row &row) { return stream << row.name; }

// Blocks of escapes `spacing` bytes apart.
std::string escapes_apart(size_t spacing, size_t blocks) {
    std::string text;
    while (text.size() < blocks * merge_block_size) text += "%1" + std::string(spacing - 2, 'x');
    return text.substr(0, blocks * merge_block_size);
}

// Blocks of merge_block_size bytes that hold `escapes` escapes each.
std::string escapes_in_each_block(size_t escapes, size_t blocks) {
    std::string block;
    for (size_t escape = 0; escape < escapes; ++escape)
        block += "%1" + std::string(merge_block_size / escapes - 2, 'x');
    block.resize(merge_block_size, 'x');
    std::string text;
    for (size_t n = 0; n < blocks; ++n) text += block;
    return text;
}

const path_row path_rows[] = {
    {"dense_escapes_take_the_close_path", escapes_apart(4, 3), {}, 3, 0, 0},
    // The first block has no block before it, and is taken as close.
    {"far_apart_escapes_take_the_far_path_after_the_first", escapes_apart(100, 3), {}, 1, 2, 0},
    {"no_escapes_take_the_rare_path_after_the_first",
     std::string(3 * merge_block_size, 'x'),
     {},
     1,
     0,
     2},
    {"the_first_block_takes_the_close_path", escapes_apart(100, 1), {}, 1, 0, 0},
    // Far apart means 32 bytes an escape or more, counted over every escape of a block.
    {"escapes_31_apart_are_close", escapes_apart(31, 3), {}, 3, 0, 0},
    {"escapes_32_apart_are_far", escapes_apart(32, 3), {}, 1, 2, 0},
    {"escapes_33_apart_are_far", escapes_apart(33, 3), {}, 1, 2, 0},
    // Rare means fewer than one escape a KiB.
    {"one_escape_a_kib_is_far", escapes_in_each_block(merge_block_size / 1024, 3), {}, 1, 2, 0},
    {"one_escape_less_is_rare", escapes_in_each_block(merge_block_size / 1024 - 1, 3), {}, 1, 0, 2},
    // A block of a few hundred bytes, as a line at a time brings, has its last escapes
    // beyond the vector loop's last stretch: they count too.
    {"escapes_30_apart_in_small_blocks_are_close",
     escapes_apart(30, 1).substr(0, 3000),
     {},
     10,
     0,
     0,
     300},
    // Each block's path follows from the block before it.
    {"a_dense_block_after_a_sparse_one_takes_the_far_path",
     escapes_apart(100, 1) + escapes_apart(4, 2),
     {},
     2,
     1,
     0},
    {"a_dense_block_after_one_without_escapes_takes_the_rare_path",
     std::string(merge_block_size, 'x') + escapes_apart(4, 2),
     {},
     2,
     0,
     1},
    {"without_a_kernel_dense_escapes_take_the_short_copy",
     escapes_apart(4, 3),
     {path_chosen, nullptr},
     3,
     0,
     0},
    {"without_a_kernel_far_apart_escapes_take_the_long_copy",
     escapes_apart(100, 3),
     {path_chosen, nullptr},
     1,
     2,
     0},
    {"a_pinned_short_copy_takes_every_block", escapes_apart(100, 3), {path_short_copy}, 0, 3, 0},
    {"a_pinned_long_copy_takes_every_block", escapes_apart(4, 3), {path_long_copy}, 0, 3, 0},
    {"a_pinned_indexed_close_path_takes_every_block",
     escapes_apart(100, 3),
     {path_indexed_close},
     0,
     3,
     0},
    {"a_pinned_indexed_far_path_takes_every_block",
     escapes_apart(4, 3),
     {path_indexed_far},
     0,
     3,
     0},
    // A block too short for any path's stretch and run copy is the plain scanner's alone.
    {"short_blocks_take_no_path", escapes_apart(4, 1).substr(0, 640), {}, 0, 0, 0, 64},
    {"a_pinned_path_takes_no_short_block",
     escapes_apart(100, 1).substr(0, 640),
     {path_long_copy},
     0,
     0,
     0,
     64},
    // The far indexed path stores as far as the long copy, and needs as long a block.
    {"a_pinned_far_path_takes_no_block_too_short_for_its_copies",
     escapes_apart(100, 1).substr(0, 1920),
     {path_indexed_far},
     0,
     0,
     0,
     192},
    // A processor with AVX2 but not AVX-512 chooses as one with AVX-512 does.
    {"with_avx2_dense_escapes_take_the_close_path",
     escapes_apart(4, 3),
     {path_chosen, kernel_named("avx2")},
     3,
     0,
     0},
    {"with_avx2_far_apart_escapes_take_the_far_path_after_the_first",
     escapes_apart(32, 3),
     {path_chosen, kernel_named("avx2")},
     1,
     2,
     0},
    {"with_avx2_escapes_31_apart_are_close",
     escapes_apart(31, 3),
     {path_chosen, kernel_named("avx2")},
     3,
     0,
     0},
    {"with_avx2_one_escape_less_than_one_a_kib_is_rare",
     escapes_in_each_block(merge_block_size / 1024 - 1, 3),
     {path_chosen, kernel_named("avx2")},
     1,
     0,
     2},
    {"with_avx2_one_escape_a_kib_is_far",
     escapes_in_each_block(merge_block_size / 1024, 3),
     {path_chosen, kernel_named("avx2")},
     1,
     2,
     0},
};

bool is_indexed(vector_path path) { return path == path_indexed_close || path == path_indexed_far; }

// Whether a row can run where the processor runs these kernels: one that names a kernel
// needs it, and one that pins an indexed path needs one. The plain scanner's build, which
// pins nothing and takes no kernel, runs every row.
bool row_runs_with(const path_row &row, const std::vector<std::string> &kernels) {
    if (!has_vector_paths()) return true;
    if (row.setup.kernel == nullptr) return !is_indexed(row.setup.path);
    return std::find(kernels.begin(), kernels.end(), row.setup.kernel->id) != kernels.end();
}

// The rows for this processor, as the program finds its kernels. Left out rather than
// skipped, since a skipped row stops the emulated 32-bit Wine.
std::vector<path_row> path_rows_here() {
    std::vector<path_row> rows;
    for (const path_row &row : path_rows)
        if (row_runs_with(row, ids_of(kernels_here()))) rows.push_back(row);
    return rows;
}

class block_paths : public testing::TestWithParam<path_row> {};

TEST_P(block_paths, as_the_row_says) {
    const path_row &row = GetParam();
    const std::vector<std::string> args = {"one"};
    merged actual = merge_in_pieces(argv_of(args), '%', row.input,
                                    pieces_of(row.input.size(), row.block), row.setup);
    ASSERT_EQ(actual.status, 0);
    size_t expected[vector_paths] = {};
    if (!has_vector_paths()) {
        // The plain scanner takes no vector path, and counts none.
    } else if (row.setup.path != path_chosen) {
        expected[row.setup.path] = row.far_blocks;
    } else if (row.setup.kernel != nullptr) {
        expected[path_indexed_close] = row.close_blocks;
        expected[path_indexed_far] = row.far_blocks;
        expected[path_long_copy] = row.rare_blocks;
    } else {
        expected[path_short_copy] = row.close_blocks;
        expected[path_long_copy] = row.far_blocks + row.rare_blocks;
    }
    for (int path = path_short_copy; path < vector_paths; ++path)
        EXPECT_EQ(blocks_on(actual.counts, static_cast<vector_path>(path)), expected[path])
            << path_name(static_cast<vector_path>(path));
}

INSTANTIATE_TEST_SUITE_P(paths, block_paths, testing::ValuesIn(path_rows_here()), row_name());

// The rows that are left out where the processor lacks a kernel run, every one, where it
// has it, as the processor itself says, and the build merges with the vector scanner; and
// a build with the plain scanner, which pins nothing, runs every path row.
TEST(scanner, runs_every_row_that_the_processor_can) {
#ifdef TOLVAK_CHECKS_PLAIN_SCANNER
    const std::vector<std::string> processor_has;
#else
    const std::vector<std::string> processor_has =
        has_vector_paths() ? kernels_the_processor_has() : std::vector<std::string>{};
#endif
    size_t path_rows_runnable = 0;
    for (const path_row &row : path_rows) path_rows_runnable += row_runs_with(row, processor_has);
    size_t run_rows_runnable = 0;
    for (const run_row &row : run_rows)
        run_rows_runnable +=
            std::count(processor_has.begin(), processor_has.end(), row.kernel) > 0 ? 1 : 0;
    size_t offsets_rows_runnable = 0;
    for (const offsets_row &row : offsets_rows)
        offsets_rows_runnable +=
            std::count(processor_has.begin(), processor_has.end(), row.kernel) > 0 ? 1 : 0;
    EXPECT_EQ(path_rows_here().size(), path_rows_runnable);
    EXPECT_EQ(offsets_rows_here().size(), offsets_rows_runnable);
    EXPECT_EQ(bound_rows_here().size(), processor_has.empty() ? 0 : std::size(bound_rows));
    EXPECT_EQ(run_rows_here().size(), run_rows_runnable);
}

} // namespace
