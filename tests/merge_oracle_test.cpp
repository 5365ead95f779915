// The block-at-a-time filter checked against the obvious byte-at-a-time one on random inputs.
#include <gtest/gtest.h>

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

// Every test here checks the scanner that this program was built with, and its two run
// copies where it has a vector scanner; the portable tests check the plain scanner. A
// processor without a vector scanner says so, rather than passing this silently.
TEST(scanner, is_the_one_these_tests_are_for) {
    const std::string name = scanner_name();
#ifdef TOLVAK_CHECKS_PLAIN_SCANNER
    EXPECT_EQ(name, "plain");
#else
    if (name == "plain") GTEST_SKIP() << "this build merges with the plain scanner only";
#ifdef __SSE2__
    EXPECT_EQ(name, "SSE2");
#else
    EXPECT_EQ(name, "NEON");
#endif
#endif
}

TEST(merge_blocks, agree_with_the_byte_at_a_time_filter) {
    std::mt19937 random(20261213);
    std::vector<std::string> texts;
    for (int n = 0; n < 40; ++n)
        texts.push_back(std::string(random() % 5, 'v') + std::to_string(n));
    std::string huge(merge_block_size - 1, 'L'); // goes out directly, past the output block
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
        // The run copy as the program chooses it, and each of the two pinned.
        auto copy = static_cast<run_copy_choice>(round % 3);
        merged actual = merge_in_pieces(argv, control, input, random_pieces(random, length), copy);
        ASSERT_EQ(actual.status, expected.status) << "round " << round;
        ASSERT_EQ(actual.err, expected.err) << "round " << round;
        ASSERT_TRUE(actual.out == expected.out) << "round " << round << ": output differs";
    }
}

// Feeds the input in pieces of `piece` bytes and checks the result against the oracle,
// with the vector scanner's short run copy and with its long one.
void expect_agreement(const std::vector<std::string> &args, const std::string &input, size_t piece,
                      const std::string &what) {
    std::vector<char *> argv = {const_cast<char *>("tolvak")};
    for (const std::string &arg : args) argv.push_back(const_cast<char *>(arg.c_str()));
    std::vector<size_t> pieces;
    for (size_t left = input.size(); left > 0; left -= std::min(left, piece))
        pieces.push_back(std::min(left, piece));
    merged expected = merge_by_bytes(argv, '%', input);
    for (run_copy_choice copy : {run_copy_short, run_copy_long}) {
        merged actual = merge_in_pieces(argv, '%', input, pieces, copy);
        const char *copied = copy == run_copy_short ? ", short run copy" : ", long run copy";
        ASSERT_EQ(actual.status, expected.status) << what << copied;
        ASSERT_EQ(actual.err, expected.err) << what << copied;
        ASSERT_TRUE(actual.out == expected.out) << what << copied << ": output differs";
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
