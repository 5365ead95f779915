// The escape table: for each byte that may follow the control character, what the
// escape does and what it writes.
#ifndef TOLVAK_ESCAPE_TABLE_H
#define TOLVAK_ESCAPE_TABLE_H

// Shared code, for the baseline's instructions: never first included in a kernel's region.
#ifdef TOLVAK_IN_TARGET_REGION
#error "a shared header is included inside a kernel's target region"
#endif

#include <cstddef>

#include "fences.h"
#include "output_buffer.h"

// Replacements up to this long are kept padded to this size, so that the vector paths
// copy each of them with whole vector stores.
constexpr std::size_t replacement_pad = 32;

// What an escape does, chosen by the byte after the control character.
enum escape_kind : unsigned char {
    short_replacement,   // writes its padded copy, replacement_pad bytes at most
    long_replacement,    // writes a longer argument
    missing_argument,    // stops the merge: no argument at that position
    unwritable_argument, // stops the merge: the platform could not hand the argument over
};

// For each byte after the control character: what the escape does, and what it writes
// (the named argument, or the byte itself when it names none).
struct escape_table {
    escape_kind kind[256];
    const char *replacement[256];
    std::size_t replacement_size[256];
    // A short replacement's size, one table look-up for the vector paths; more than
    // replacement_pad for an escape of any other kind.
    unsigned char short_size[256];
    // The widest short replacement: what the indexed paths' bound counts for each escape
    // that they take without a check, where a longer argument needs room of its own.
    std::size_t widest_short_size;
    const char *unwritable_reason; // follows "Argument X " in the message
    // On a cache line each, as is the output buffer: a replacement's loads, and its
    // whole stores, split no line more often than they must.
    alignas(64) char padded_replacement[256][replacement_pad];
    char fence[fence_room];
};
static_assert(offsetof(escape_table, fence) == offsetof(escape_table, padded_replacement) +
                                                   sizeof(escape_table::padded_replacement),
              "the fence must follow the replacements it guards");

// Fills the table for argv[1] to argv[35] as arguments 1 to 35; a null one is
// unwritable, for the reason given.
void fill_escape_table(escape_table *table, int argc, char *const argv[],
                       const char *unwritable_reason);

// Writes the replacement of the escape with this selector; false, writing nothing, where
// its argument is missing or cannot be written.
inline bool substitute(const escape_table *table, output_buffer *out, unsigned char selector) {
    escape_kind kind = table->kind[selector];
    if (kind == missing_argument || kind == unwritable_argument) return false;
    emit(out, table->replacement[selector], table->replacement_size[selector]);
    return true;
}

#endif
