// The escape table: which argument each selector byte names, the padded copies of short
// arguments that the vector paths store whole.
#include "escape_table.h"

#include <algorithm>
#include <cstring>

namespace {

// The number a selector byte names (1 to 35), or 0 when the byte names nothing.
int selector_number(int byte) {
    if (byte >= '1' && byte <= '9') return byte - '0';
    if (byte >= 'A' && byte <= 'Z') return byte - 'A' + 10;
    if (byte >= 'a' && byte <= 'z') return byte - 'a' + 10;
    return 0;
}

// A padded replacement is filled whole, by stores no wider than itself.
static_assert(fence_size >= replacement_pad, "a fence must be as wide as the widest store");

// What the escape with this selector byte does, and the text it writes.
void set_escape(escape_table *table, unsigned char byte, int argc, char *const argv[]) {
    int number = selector_number(byte);
    char *padded = table->padded_replacement[byte];
    std::memset(padded, 0, replacement_pad);
    const char *text = padded;
    std::size_t size = 0;
    escape_kind kind = short_replacement;
    if (number == 0) {
        padded[0] = static_cast<char>(byte); // a byte that names nothing stands for itself
        size = 1;
    } else if (number >= argc) {
        kind = missing_argument;
    } else if (argv[number] == nullptr) {
        kind = unwritable_argument;
    } else {
        text = argv[number];
        size = std::strlen(text);
        if (size <= replacement_pad)
            std::memcpy(padded, text, size);
        else
            kind = long_replacement;
    }
    table->kind[byte] = kind;
    table->replacement[byte] = text;
    table->replacement_size[byte] = size;
    table->short_size[byte] =
        static_cast<unsigned char>(kind == short_replacement ? size : replacement_pad + 1);
}

} // namespace

void fill_escape_table(escape_table *table, int argc, char *const argv[],
                       const char *unwritable_reason) {
    table->widest_short_size = 0;
    for (int byte = 0; byte < 256; ++byte) {
        set_escape(table, static_cast<unsigned char>(byte), argc, argv);
        if (table->kind[byte] == short_replacement)
            table->widest_short_size =
                std::max<std::size_t>(table->widest_short_size, table->short_size[byte]);
    }
    table->unwritable_reason = unwritable_reason;
}
