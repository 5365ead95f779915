// The block-at-a-time filter checked against the obvious byte-at-a-time one on random inputs.
#include <gtest/gtest.h>

#if defined(__x86_64__)
#include <cpuid.h>
#endif

#include <random>
#include <string>
#include <vector>

#include "merge_harness.h"
#include "merge_state.h"

namespace {

// Bytes that matter to the scanner come often; any byte can come.
std::string random_template(std::mt19937 &random, size_t length) {
    static const std::string interesting = "%$%$%$%$19AZaz0x\n ";
    std::string text;
    for (size_t n = 0; n < length; ++n) {
        if (random() % 3 == 0)
            text += static_cast<char>(random() % 256);
        else
            text += interesting[random() % interesting.size()];
    }
    return text;
}

std::vector<size_t> random_pieces(std::mt19937 &random, size_t length) {
    std::vector<size_t> pieces;
    // Tiny pieces put escapes across every boundary; large ones cross the output block.
    size_t largest = 1 + random() % (length < 1000 && random() % 2 ? 4 : 3 * merge_block_size);
    while (length > 0) {
        size_t piece = std::min<size_t>(length, random() % (largest + 1));
        pieces.push_back(piece);
        length -= piece;
    }
    return pieces;
}

#ifndef TOLVAK_CHECKS_PLAIN_SCANNER
// Whether this x86-64 processor, and the system, have all that the indexed path takes,
// asked of the processor itself: AVX-512 F, BW, VBMI and VBMI2, BMI1 and popcnt, and the
// system saving the vector and mask registers.
bool processor_has_avx512_vbmi2() {
#if defined(__x86_64__)
    unsigned eax, ebx, ecx, edx;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
    const bool popcnt = ecx & (1u << 23), xsave_enabled = ecx & (1u << 27);
    if (!popcnt || !xsave_enabled || !__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return false;
    const bool features = (ebx & (1u << 3)) && (ebx & (1u << 16)) && (ebx & (1u << 30)) &&
                          (ecx & (1u << 1)) && (ecx & (1u << 6));
    unsigned saved, high;
    __asm__("xgetbv" : "=a"(saved), "=d"(high) : "c"(0));
    return features && (saved & 0xe6) == 0xe6;
#else
    return false;
#endif
}
#endif

// Every test here checks the scanner that this program was built with, and each of its
// vector paths, the indexed one where the processor has it; the portable tests check the
// plain scanner. A processor without a vector scanner says so, rather than passing this
// silently, and one with AVX-512 VBMI2 must take the indexed path.
TEST(scanner, is_the_one_these_tests_are_for) {
    const std::string name = scanner_name();
#ifdef TOLVAK_CHECKS_PLAIN_SCANNER
    EXPECT_EQ(name, "plain");
#else
    if (name == "plain") GTEST_SKIP() << "this build merges with the plain scanner only";
    EXPECT_EQ(indexed_scanner_available(), processor_has_avx512_vbmi2());
#ifdef __SSE2__
    EXPECT_EQ(name, processor_has_avx512_vbmi2() ? "SSE2 and AVX-512 VBMI2" : "SSE2");
#else
    EXPECT_EQ(name, "NEON");
#endif
#endif
}

// The vector paths that a test can pin on this processor.
std::vector<vector_path> pinned_paths() {
    std::vector<vector_path> paths = {path_short_copy, path_long_copy};
    if (indexed_scanner_available()) paths.push_back(path_indexed);
    return paths;
}

const char *path_name(vector_path path) {
    switch (path) {
    case path_short_copy:
        return ", short run copy";
    case path_long_copy:
        return ", long run copy";
    case path_indexed:
        return ", indexed";
    default:
        return ", chosen";
    }
}

TEST(merge_blocks, agree_with_the_byte_at_a_time_filter) {
    std::mt19937 random(20261213);
    std::vector<std::string> texts;
    for (int n = 0; n < 40; ++n)
        texts.push_back(std::string(random() % 5, 'v') + std::to_string(n));
    std::string huge(merge_block_size - 1, 'L'); // goes out directly, past the output block
    const std::vector<vector_path> pinned = pinned_paths();
    for (int round = 0; round < 5000; ++round) {
        std::vector<char *> argv = {const_cast<char *>("tolvak")};
        size_t count = random() % 38;
        for (size_t n = 0; n < count; ++n) argv.push_back(texts[random() % texts.size()].data());
        if (round % 50 == 0 && count > 0) argv.back() = huge.data();
        // An argument that the platform could not hand over stops the merge where it is named.
        if (round % 7 == 0 && count > 0) argv[1 + random() % count] = nullptr;
        // Short templates find the edges; some run to several blocks.
        size_t length = random() % 30 == 0 ? random() % (2 * merge_block_size) : random() % 200;
        std::string input = random_template(random, length);
        int control = random() % 2 ? '$' : '%';
        merged expected = merge_by_bytes(argv, control, input);
        // The path as the program chooses it, and each one pinned.
        vector_path path = round % 4 == 0 ? path_chosen : pinned[round / 4 % pinned.size()];
        merged actual = merge_in_pieces(argv, control, input, random_pieces(random, length), path);
        ASSERT_EQ(actual.status, expected.status) << "round " << round << path_name(path);
        ASSERT_EQ(actual.err, expected.err) << "round " << round << path_name(path);
        ASSERT_TRUE(actual.out == expected.out)
            << "round " << round << path_name(path) << ": output differs";
    }
}

// Feeds the input in pieces of `piece` bytes and checks the result against the oracle,
// with each vector path this processor has.
void expect_agreement(const std::vector<std::string> &args, const std::string &input, size_t piece,
                      const std::string &what) {
    std::vector<char *> argv = {const_cast<char *>("tolvak")};
    for (const std::string &arg : args) argv.push_back(const_cast<char *>(arg.c_str()));
    std::vector<size_t> pieces;
    for (size_t left = input.size(); left > 0; left -= std::min(left, piece))
        pieces.push_back(std::min(left, piece));
    merged expected = merge_by_bytes(argv, '%', input);
    for (vector_path path : pinned_paths()) {
        merged actual = merge_in_pieces(argv, '%', input, pieces, path);
        ASSERT_EQ(actual.status, expected.status) << what << path_name(path);
        ASSERT_EQ(actual.err, expected.err) << what << path_name(path);
        ASSERT_TRUE(actual.out == expected.out) << what << path_name(path) << ": output differs";
    }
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
    const size_t chunk = chunk_stretches * 64;
    for (size_t offset = chunk - 70; offset < chunk + 70; ++offset) {
        // The chunk before is as full of escapes as a chunk can be, up to a run of
        // control characters of each length that ends here, so that escapes and
        // selectors alternate across the chunk's end; the selector after it is the
        // first byte of the next chunk, or the last of this one.
        for (size_t run = 1; run <= 5; ++run) {
            std::string input(3 * chunk, 'x');
            for (size_t at = 0; at + 2 <= offset - run; at += 2) input.replace(at, 2, "%2");
            input.replace(offset - run, run, std::string(run, '%'));
            input[offset] = '1';
            expect_agreement(args, input, merge_block_size,
                             "offset " + std::to_string(offset) + ", run " + std::to_string(run));
        }
    }
}

TEST(merge_blocks, agree_where_the_output_fills_its_block_exactly) {
    // Each "%1" grows by eight bytes; a shifted start puts the end of a run, of a
    // replacement and of an escape at every place around the output block's end.
    const std::vector<std::string> args = {"ten bytes.", std::string(100, 'h')};
    std::string escapes;
    while (escapes.size() < merge_output_size) escapes += "ab%1";
    escapes += std::string(200, 'z') + "%2" + std::string(200, 'z');
    for (size_t shift = 0; shift < 160; ++shift)
        expect_agreement(args, std::string(shift, 's') + escapes, merge_block_size,
                         "shift " + std::to_string(shift));
    for (size_t shift = 0; shift < 160; ++shift)
        expect_agreement(args, std::string(merge_output_size - shift, 'l') + "%1%2",
                         merge_block_size, "long run less " + std::to_string(shift));
}

TEST(merge_blocks, agree_when_fed_in_pieces_of_every_small_size) {
    const std::vector<std::string> args = {"one", "", std::string(33, 't')};
    std::string input;
    for (int n = 0; n < 40; ++n) input += "ab%1%%%2c%3%" + std::string(n % 7, 'd');
    input += "%";
    for (size_t piece = 1; piece <= 70; ++piece)
        expect_agreement(args, input, piece, "pieces of " + std::to_string(piece));
}

} // namespace
