// Where the code of a long line's round trip goes: one page.
//
// On a long line the census is a round trip per block: EOLN refills the
// channel's buffer with one read, the fast path counts it. On a kernel with
// page-table isolation every read leaves the TLB empty, and each page of
// code touched afterwards costs a page walk, a measurable share of a trip
// that is mostly the read itself. So the functions of the trip lie side by
// side in one page, whatever file they come from and in whatever order the
// compiler emits them: each goes into a section whose name the linker sorts
// on (ELF `.text.sorted.*`, PE `.text$*`), after one that starts a page
// (os/code_layout.cpp). tests/layout checks the linked program.
#pragma once

#if defined(_WIN32)
#define COUNT_ROUND_TRIP_SECTION(order) ".text$count_round_trip_" #order
#else
#define COUNT_ROUND_TRIP_SECTION(order) ".text.sorted.count_round_trip_" #order
#endif

// A function that runs once per block of a long line (or once in a few).
#define COUNT_ROUND_TRIP gnu::hot, gnu::section(COUNT_ROUND_TRIP_SECTION(1))

// The portable digit counter, after the others: where the compiler has no
// vectors for it (32-bit x86 without SSE2) it is scalar code larger than a
// page, and would push them off it.
#define COUNT_ROUND_TRIP_LAST gnu::hot, gnu::section(COUNT_ROUND_TRIP_SECTION(2))
