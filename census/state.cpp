// The census's state, all in one page.
//
// On a long line the scan touches SYM, F (its position and buffer) and the
// fast path's carried counts once per block, and MAS every few blocks. Each
// page it touches costs a page walk after every read (os/code_layout.h says
// why), so they share one: a section of their own, MAS first and on a page
// boundary, the rest after it in the order written. Together they take
// about 1.1 KiB. tests/layout checks the linked program.
#include "census/census.h"
#include "census/fast_path.h"

// GCC may lay out a file's variables in any order; no_reorder keeps these in
// the order written. Clang lays them out in that order anyway, and has no
// such attribute.
#if __has_cpp_attribute(gnu::no_reorder)
#define IN_ORDER_WRITTEN gnu::no_reorder
#else
#define IN_ORDER_WRITTEN
#endif

[[gnu::section(".data.census"), IN_ORDER_WRITTEN]] alignas(4096) std::int64_t MAS[10];
[[gnu::section(".data.census"), IN_ORDER_WRITTEN]] std::uint8_t I;
[[gnu::section(".data.census"), IN_ORDER_WRITTEN]] std::uint8_t KIL;
[[gnu::section(".data.census"), IN_ORDER_WRITTEN]] char SYM;
[[gnu::section(".data.census"), IN_ORDER_WRITTEN]] TextChannel F;
// Made at compile time (constinit), so its initialisation cannot throw.
// NOLINTNEXTLINE(cert-err58-cpp)
[[gnu::section(".data.census"), IN_ORDER_WRITTEN]] constinit Carried carried;
