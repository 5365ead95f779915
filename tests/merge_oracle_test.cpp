// The block-at-a-time filter checked against the obvious byte-at-a-time one on random inputs.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "merge.h"

namespace {

struct merged {
    std::string out;
    std::string err;
    int status;
};

// One byte at a time, exactly as the filter is described: the oracle.
merged merge_by_bytes(const std::vector<char *> &argv, int control, int offset,
                      const std::string &input) {
    merged result{"", "", 0};
    int argc = static_cast<int>(argv.size());
    for (size_t next = 0; next < input.size();) {
        unsigned char byte = static_cast<unsigned char>(input[next++]);
        if (byte != control) {
            result.out += static_cast<char>(byte);
            continue;
        }
        if (next == input.size()) return {result.out, "", 2};
        int selector = static_cast<unsigned char>(input[next++]);
        if (selector >= 'a' && selector <= 'z') selector -= 'a' - 'A';
        int number = selector >= '1' && selector <= '9'   ? selector - '0'
                     : selector >= 'A' && selector <= 'Z' ? selector - 'A' + 10
                                                          : 0;
        if (number == 0) {
            result.out += static_cast<char>(selector);
        } else if (number + offset >= argc) {
            result.err = std::string("Argument ") + static_cast<char>(selector) +
                         " is missing.  TOLVAK quitting.\n";
            result.status = 2;
            return result;
        } else {
            result.out += argv[static_cast<size_t>(number + offset)];
        }
    }
    return result;
}

// Captures what a stream gets in memory.
struct memory_stream {
    char *bytes = nullptr;
    size_t size = 0;
    FILE *file = open_memstream(&bytes, &size);
    ~memory_stream() { std::free(bytes); }
    std::string text() {
        std::fflush(file);
        std::string copy(bytes, size);
        std::fclose(file);
        return copy;
    }
};

// The real filter, fed the input in the given piece sizes.
merged merge_in_pieces(const std::vector<char *> &argv, int control, int offset,
                       const std::string &input, const std::vector<size_t> &pieces) {
    memory_stream out, err;
    auto merge = std::make_unique<merge_state>();
    start_merge(merge.get(), out.file, err.file, static_cast<int>(argv.size()), argv.data(),
                control, offset);
    int status = merge_ok;
    size_t next = 0;
    for (size_t piece : pieces) {
        if (merge_block(merge.get(), input.data() + next, piece) != merge_ok) {
            status = merge_failed;
            break;
        }
        next += piece;
    }
    status = finish_merge(merge.get(), status);
    return {out.text(), err.text(), status};
}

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
    for (int n = 0; n < 40; ++n) texts.push_back(std::string(random() % 5, 'v') + std::to_string(n));
    std::string huge(merge_block_size - 1, 'L');  // goes out directly, past the output block
    for (int round = 0; round < 5000; ++round) {
        bool dollar = random() % 2;
        std::vector<char *> argv = {const_cast<char *>("tolvak")};
        if (dollar) argv.push_back(const_cast<char *>("-$"));
        size_t count = random() % 38;
        for (size_t n = 0; n < count; ++n)
            argv.push_back(texts[random() % texts.size()].data());
        if (round % 50 == 0 && count > 0) argv.back() = huge.data();
        // Short templates find the edges; some run to several blocks.
        size_t length = random() % 30 == 0 ? random() % (2 * merge_block_size) : random() % 200;
        std::string input = random_template(random, length);
        int control = dollar ? '$' : '%';
        merged expected = merge_by_bytes(argv, control, dollar, input);
        merged actual = merge_in_pieces(argv, control, dollar, input, random_pieces(random, length));
        ASSERT_EQ(actual.status, expected.status) << "round " << round;
        ASSERT_EQ(actual.err, expected.err) << "round " << round;
        ASSERT_TRUE(actual.out == expected.out) << "round " << round << ": output differs";
    }
}

}  // namespace
