// Marks a region of a file whose functions are compiled for instructions beyond the
// build's baseline: a kernel for a processor that the program finds it is on at start-up.
// Every shared header is included before the region opens, so that nothing another file
// shares is compiled for instructions its callers may lack; only the steps that become the
// kernel's own code, which include nothing, come within it. A kernel's file defines
// TOLVAK_IN_TARGET_REGION once the region is open, and the shared headers with code in
// them refuse to compile there.
#ifndef TOLVAK_TARGET_REGION_H
#define TOLVAK_TARGET_REGION_H

#define TOLVAK_PRAGMA_TEXT(words) #words
#define TOLVAK_PRAGMA(words) _Pragma(TOLVAK_PRAGMA_TEXT(words))

#if defined(__clang__)
#define TOLVAK_TARGET_REGION(features)                                                             \
    TOLVAK_PRAGMA(clang attribute push(__attribute__((target(features))), apply_to = function))
#define TOLVAK_END_TARGET_REGION TOLVAK_PRAGMA(clang attribute pop)
#else
#define TOLVAK_TARGET_REGION(features)                                                             \
    TOLVAK_PRAGMA(GCC push_options) TOLVAK_PRAGMA(GCC target(features))
#define TOLVAK_END_TARGET_REGION TOLVAK_PRAGMA(GCC pop_options)
#endif

#endif
