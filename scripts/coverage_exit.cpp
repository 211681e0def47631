// Linked into the coverage build only (scripts/coverage). The program ends
// through _exit, which skips the hook that writes the coverage counts, so
// the wrapper writes them first.
extern "C" void __gcov_dump();
extern "C" [[noreturn]] void __real__exit(int status);

extern "C" [[noreturn]] void __wrap__exit(int status) {
  __gcov_dump();
  __real__exit(status);
}
