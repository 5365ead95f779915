// Runs the merge core in memory, and the byte-at-a-time filter it is checked against.
#include "merge_harness.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <unistd.h>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#endif

#include "merge_state.h"

namespace {

// A file of this process's own, gone when it is closed or the process ends; the tests
// stop where none can be made. On Windows, the C runtime's tmpfile takes a name that a
// test process started beside this one can take too, and then returns no file, so the
// name here holds the process's id.
int scratch_file() {
#ifdef _WIN32
    static int made = 0;
    char folder[MAX_PATH + 1], name[MAX_PATH + 64];
    DWORD length = GetTempPathA(sizeof folder, folder);
    if (length == 0 || length > MAX_PATH) std::strcpy(folder, ".\\");
    std::snprintf(name, sizeof name, "%stolvak-harness-%lu-%d.tmp", folder,
                  static_cast<unsigned long>(GetCurrentProcessId()), made++);
    int fd =
        _open(name, _O_CREAT | _O_EXCL | _O_RDWR | _O_BINARY | _O_TEMPORARY, _S_IREAD | _S_IWRITE);
#else
    std::FILE *file = std::tmpfile();
    int fd = file != nullptr ? fileno(file) : -1;
#endif
    if (fd < 0) {
        std::perror("the harness's scratch file");
        std::abort();
    }
    return fd;
}

// A file that collects what the merge writes to a descriptor, read back afterwards.
// One of each serves every run: made once, emptied before each run.
struct captured_output {
    int fd = scratch_file();
    void empty() const {
        if (ftruncate(fd, 0) != 0 || lseek(fd, 0, SEEK_SET) != 0) std::abort();
    }
    std::string text() const {
        std::string bytes;
        char piece[65536];
        lseek(fd, 0, SEEK_SET);
        for (ssize_t got; (got = read(fd, piece, sizeof piece)) > 0;)
            bytes.append(piece, static_cast<size_t>(got));
        return bytes;
    }
};

} // namespace

merged merge_by_bytes(const std::vector<char *> &argv, int control, const std::string &input) {
    merged result{"", "", 0, {}, 0};
    int argc = static_cast<int>(argv.size());
    for (size_t next = 0; next < input.size();) {
        unsigned char byte = static_cast<unsigned char>(input[next++]);
        if (byte != control) {
            result.out += static_cast<char>(byte);
            continue;
        }
        if (next == input.size()) return {result.out, "", 2, {}, 0};
        int selector = static_cast<unsigned char>(input[next++]);
        if (selector >= 'a' && selector <= 'z') selector -= 'a' - 'A';
        int number = selector >= '1' && selector <= '9'   ? selector - '0'
                     : selector >= 'A' && selector <= 'Z' ? selector - 'A' + 10
                                                          : 0;
        if (number == 0) {
            result.out += static_cast<char>(selector);
        } else if (number >= argc || argv[static_cast<size_t>(number)] == nullptr) {
            const char *why = number >= argc ? "is missing" : unwritable_reason;
            result.err = std::string("Argument ") + static_cast<char>(selector) + " " + why +
                         ".  TOLVAK quitting.\n";
            result.status = 2;
            return result;
        } else {
            result.out += argv[static_cast<size_t>(number)];
        }
    }
    return result;
}

std::vector<const indexed_kernel *> kernels_here() {
    std::vector<const indexed_kernel *> kernels;
    for (std::size_t row = 0; row < kernel_count; ++row)
        if (kernel_table[row]->runs_here()) kernels.push_back(kernel_table[row]);
    return kernels;
}

const indexed_kernel *kernel_named(const char *id) {
    if (const indexed_kernel *kernel = kernel_with_id(id)) return kernel;
    static std::map<std::string, indexed_kernel> absent;
    auto &row = *absent.try_emplace(id).first;
    row.second = {row.first.c_str(), "", "", [] { return false; }, nullptr};
    return &row.second;
}

merged merge_in_pieces(const std::vector<char *> &argv, int control, const char *input,
                       const std::vector<size_t> &pieces, merge_setup setup) {
    static const captured_output out, err;
    out.empty();
    err.empty();
    // One state serves every call: it is large, and start_merge sets all that a merge reads.
    static merge_state state;
    merge_state *merge = &state;
    // The merge closes its output when it finishes: it gets a copy of the descriptor.
    start_merge(merge, dup(out.fd), write_all, err.fd, static_cast<int>(argv.size()), argv.data(),
                control, unwritable_reason);
    // What the last merge left in the output buffer would hide a store that this one
    // misses: each merge finds other bytes there.
    static unsigned char left_over = 0;
    std::memset(merge->output.bytes, ++left_over, sizeof merge->output.bytes);
    if (setup.output_held > output_buffer_size) std::abort();
    std::memset(merge->output.bytes, 'H', setup.output_held);
    merge->output.used = setup.output_held;
    merge->scanner.pinned = setup.path;
    // The plain scanner's build runs no kernel, and takes a row that names one without it.
    // A vector build must not be handed a kernel that it cannot run, which would stop the
    // tests with an illegal instruction: the rows that name one ask first.
    if (setup.kernel != nullptr && !setup.kernel->runs_here()) {
        if (std::strcmp(scanner_name(), "plain") != 0) std::abort();
        setup.kernel = nullptr;
    }
    merge->scanner.kernel = setup.kernel;
    exit_status status = status_ok;
    size_t next = 0;
    size_t pieces_merged = 0;
    for (size_t piece : pieces) {
        if (merge_block(merge, input + next, piece) != status_ok) {
            status = status_failed;
            break;
        }
        next += piece;
        ++pieces_merged;
    }
    if (setup.after_pieces) setup.after_pieces(merge);
    status = finish_merge(merge, status);
    merged result{out.text(), err.text(), status, merge->scanner.counts, pieces_merged};
    if (result.out.compare(0, setup.output_held, std::string(setup.output_held, 'H')) != 0)
        result.err += "the output held before the first piece was lost\n";
    result.out.erase(0, setup.output_held);
    // Only a store past a buffer writes its fence, and start_merge alone raises them: one
    // look once the merge is over sees any block's.
    if (merge_overran(merge)) result.err += overran_line;
    return result;
}

merged merge_in_pieces(const std::vector<char *> &argv, int control, const std::string &input,
                       const std::vector<size_t> &pieces, merge_setup setup) {
    return merge_in_pieces(argv, control, input.data(), pieces, setup);
}

std::vector<size_t> pieces_of(size_t size, size_t piece) {
    std::vector<size_t> pieces;
    for (size_t left = size; left > 0; left -= std::min(left, piece))
        pieces.push_back(std::min(left, piece));
    return pieces;
}
