// Runs the built program as a real process with real pipes, files and devices.
#ifndef TOLVAK_RUN_PROGRAM_H
#define TOLVAK_RUN_PROGRAM_H

#include <string>
#include <vector>

// What the program's standard input is.
enum class input_kind {
    text,         // a pipe carrying the given input, closed after it
    directory,    // a directory, which cannot be read as a stream
    never_ending, // a pipe that stays open and silent until the program ends
    held_open,    // a pipe that carries the input and is closed only once output arrives
    endless,      // a pipe that carries the input again and again until the program stops
};

// What the program's standard output is.
enum class output_kind {
    pipe,               // captured
    full,               // /dev/full: every write fails for want of space
    errors_full,        // captured, while standard error goes to /dev/full
    closed,             // no standard output at all
    shared_with_errors, // captured, with standard error in the same pipe (2>&1)
    reader_leaves,      // a pipe whose reader takes a first piece, drops it and goes away
};

struct run_result {
    std::string out;
    std::string err;
    int status; // the exit status; 128 + the signal if one ended it; -1 if it hung
};

// The program is the one built with these tests, or TOLVAK_PROGRAM, started through the
// build's emulator or the words in TOLVAK_LAUNCHER if any; or the Windows exe
// TOLVAK_WINDOWS_PROGRAM under Wine. It runs in the given directory, or the runner's own.
run_result run_program(const std::vector<std::string> &args, const std::string &input,
                       input_kind in = input_kind::text, output_kind out = output_kind::pipe,
                       const char *directory = nullptr);

// Whether the program under test is the Windows exe, whose standard streams are in text mode.
bool runs_on_windows();

// The Linux program under test, and whether it runs with no launcher in between.
std::string program_under_test();
bool runs_directly();

#endif
