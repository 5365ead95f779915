// Runs the merge core in memory, and the byte-at-a-time filter it is checked against.
#include "merge_harness.h"

#include <cstdio>
#include <cstdlib>

#include "merge.h"

namespace {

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

} // namespace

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

merged merge_in_pieces(const std::vector<char *> &argv, int control, int offset,
                       const std::string &input, const std::vector<size_t> &pieces) {
    memory_stream out, err;
    // One state serves every call: it is large, and start_merge sets all that a merge reads.
    static merge_state state;
    merge_state *merge = &state;
    start_merge(merge, out.file, err.file, static_cast<int>(argv.size()), argv.data(), control,
                offset);
    int status = merge_ok;
    size_t next = 0;
    for (size_t piece : pieces) {
        if (merge_block(merge, input.data() + next, piece) != merge_ok) {
            status = merge_failed;
            break;
        }
        next += piece;
    }
    status = finish_merge(merge, status);
    return {out.text(), err.text(), status};
}
