// The block-at-a-time filter checked against the obvious byte-at-a-time one on random inputs.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "merge.h"
#include "merge_harness.h"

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

TEST(merge_blocks, agree_with_the_byte_at_a_time_filter) {
    std::mt19937 random(20261213);
    std::vector<std::string> texts;
    for (int n = 0; n < 40; ++n)
        texts.push_back(std::string(random() % 5, 'v') + std::to_string(n));
    std::string huge(merge_block_size - 1, 'L'); // goes out directly, past the output block
    for (int round = 0; round < 5000; ++round) {
        bool dollar = random() % 2;
        std::vector<char *> argv = {const_cast<char *>("tolvak")};
        if (dollar) argv.push_back(const_cast<char *>("-$"));
        size_t count = random() % 38;
        for (size_t n = 0; n < count; ++n) argv.push_back(texts[random() % texts.size()].data());
        if (round % 50 == 0 && count > 0) argv.back() = huge.data();
        // Short templates find the edges; some run to several blocks.
        size_t length = random() % 30 == 0 ? random() % (2 * merge_block_size) : random() % 200;
        std::string input = random_template(random, length);
        int control = dollar ? '$' : '%';
        merged expected = merge_by_bytes(argv, control, dollar, input);
        merged actual =
            merge_in_pieces(argv, control, dollar, input, random_pieces(random, length));
        ASSERT_EQ(actual.status, expected.status) << "round " << round;
        ASSERT_EQ(actual.err, expected.err) << "round " << round;
        ASSERT_TRUE(actual.out == expected.out) << "round " << round << ": output differs";
    }
}

} // namespace
