// A console program like count.exe but for one import more, from the DLL
// whose import library the build makes for it (tests/program/CMakeLists.txt):
// program.header must refuse it. It is never run.
extern "C" __declspec(dllimport) int count_other_dll_function();

int main() { return count_other_dll_function(); }
