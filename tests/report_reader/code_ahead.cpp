// Linked ahead of count's census and main in count_moved (CMakeLists.txt
// here), so that they lie further on there than in count, as they do in
// another build of count whenever code before them changes size. Nothing
// calls it. Its section is one the linker lays out before theirs: on ELF
// the unlikely code comes first, and link-time optimisation's output comes
// after this object's; on PE that output comes first, ahead of every other
// object, but its .text.* sections (where GCC puts the hot, the cold and
// the start-up code) follow every .text$* one.
#ifdef _WIN32
#define COUNT_AHEAD ".text$ahead"
#else
#define COUNT_AHEAD ".text.unlikely.ahead"
#endif
[[gnu::section(COUNT_AHEAD)]] void code_ahead() { asm volatile(".skip 40"); }
