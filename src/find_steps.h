// Stage one of the indexed paths, as every kernel shares it: which of a stretch's control
// characters are escapes, and where each escape of a chunk stands.
//
// What a kernel brings to stage one:
//   control_finder(control)  whose controls(stretch) is the stretch's 64-bit mask of
//                            control characters, lowest byte first;
//   compresses               true for a kernel with a compress (AVX-512), whose
//                            control_finder also has write_offsets(escapes, base, to):
//                            the offsets of a stretch's escapes in one store of 32;
//   lowest(mask)             for one without, where the mask's lowest bit stands, 64
//                            for none, for the chain that writes the offsets one by one.
//
// Each kernel's file includes this in an unnamed namespace, inside the target region its
// kernel is compiled in where it has one: the steps become its own functions, for its
// instructions. So that no shared header is compiled for the region, this includes none
// itself and stops the build unless the headers it needs came before it; a shared header
// first included within a region (TOLVAK_IN_TARGET_REGION) stops it too.
#ifndef TOLVAK_FIND_STEPS_H
#define TOLVAK_FIND_STEPS_H

#if !defined(TOLVAK_SCAN_STATE_H)
#error "include scan_state.h before the kernel's target region opens"
#endif

// An escape's place in the index is its offset from the start of its chunk.
static_assert(chunk_size <= 65536, "a chunk's offsets must fit 16 bits");

// The escapes among a stretch's control characters. Within each streak of control
// characters side by side, escapes and selectors alternate from the streak's first byte,
// so the escapes are the streak's even bytes where it starts on an even bit, and its odd
// ones where it starts on an odd bit. Adding a streak's first bit to the streak clears
// it, which finds the streaks that start on an odd bit without a loop. *carried is all
// ones where the selector of an escape at the last stretch's end comes first, and on
// return says whether the next stretch's first byte is such a selector.
inline std::uint64_t escapes_of(std::uint64_t controls, std::uint64_t *carried) {
    constexpr std::uint64_t even_bits = 0x5555555555555555;
    std::uint64_t streak_starts = controls & ~(controls << 1);
    std::uint64_t without_odd_streaks = controls + (streak_starts & ~even_bits);
    // Where a streak is left, its escapes are on even bits; where it was cleared, on odd
    // ones.
    std::uint64_t escapes = controls & ~(without_odd_streaks ^ even_bits);
    // A selector carried in shifts the first streak by one, which swaps its escapes and
    // selectors: so the stretch is worked out before the carry is known, and one stretch
    // waits for the last only for the swap.
    std::uint64_t leading_streak = controls & ~(controls + 1);
    escapes ^= leading_streak & *carried;
    *carried = std::uint64_t{0} - (escapes >> 63);
    return escapes;
}

// The offsets that the chain writes for every stretch, whatever it holds: about as many
// as a stretch holds where escapes stand close together, and fewer where they stand far
// apart. A stretch with more takes a loop for the rest.
template <indexed_stores stores> constexpr std::size_t fixed_offsets = stores == far_stores ? 4 : 8;

// The fixed chain, unrolled by its template: the offsets of the `place` lowest escapes
// left in the mask, taking each out; past the last, 64 more than the stretch's offset.
template <class kernel, std::size_t place>
inline void write_fixed(std::uint16_t *to, std::uint16_t base, std::uint64_t *escapes) {
    if constexpr (place > 0) {
        *to = static_cast<std::uint16_t>(base + kernel::lowest(*escapes));
        *escapes &= *escapes - 1;
        write_fixed<kernel, place - 1>(to + 1, base, escapes);
    }
}

// Finds the escapes in `stretches` stretches from `chunk`: each control character that is
// not the selector of the escape before it. *selector_first says that the chunk's first
// byte is such a selector, and on return whether the next chunk's is. Writes each
// escape's offset from `chunk` to `offsets`, and returns how many it found. Offsets past
// the last, whose values nothing reads, may be written within the 32 of each stretch.
// The chain takes the escapes one by one, lowest first, and counts in *past_fixed the
// stretches that held more than fixed_offsets; a compress writes every stretch's at once.
template <class kernel, indexed_stores stores>
inline std::size_t find_escapes(const char *chunk, std::size_t stretches, unsigned char control,
                                bool *selector_first, std::uint16_t *offsets,
                                std::size_t *past_fixed) {
    constexpr std::size_t fixed = fixed_offsets<stores>;
    const typename kernel::control_finder finder(control);
    std::uint64_t carried = *selector_first ? ~std::uint64_t{0} : 0;
    std::size_t found = 0;
    for (std::size_t stretch = 0; stretch < stretches; ++stretch) {
        std::uint64_t escapes =
            escapes_of(finder.controls(chunk + indexed_stretch_size * stretch), &carried);
        auto count = static_cast<std::size_t>(__builtin_popcountll(escapes));
        const auto base = static_cast<std::uint16_t>(indexed_stretch_size * stretch);
        std::uint16_t *to = offsets + found;
        if constexpr (kernel::compresses) {
            finder.write_offsets(escapes, base, to);
        } else {
            write_fixed<kernel, fixed>(to, base, &escapes);
            if (__builtin_expect(count > fixed, 0)) {
                ++*past_fixed;
                for (std::size_t place = fixed; escapes != 0; ++place) {
                    to[place] = static_cast<std::uint16_t>(base + kernel::lowest(escapes));
                    escapes &= escapes - 1;
                }
            }
        }
        found += count;
    }
    *selector_first = carried != 0;
    return found;
}

#endif
