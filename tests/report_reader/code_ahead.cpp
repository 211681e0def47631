// Linked ahead of count's own code in count_moved (CMakeLists.txt here), so
// that every function of count lies further on there than in count, as in
// another build of count whenever code before it changes size. Cold, so
// that GCC puts it where the linker lays out count's first functions (the
// unlikely code comes first); nothing calls it.
[[gnu::cold]] void code_ahead() { asm volatile(".skip 40"); }
