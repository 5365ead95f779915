// The scanners: what finds the escapes of a block and takes them, and the choice among
// the vector paths.
#ifndef TOLVAK_SCANNERS_H
#define TOLVAK_SCANNERS_H

#include <cstddef>

#include "merge_state.h"
#include "outcome.h"

// Merges bytes[0, count) into the output block, escape by escape; an escape that the
// block's last byte opens is left open. status_failed when a selector names an argument
// that cannot be written.
exit_status scan_block(merge_state *merge, const char *bytes, std::size_t count);

#endif
