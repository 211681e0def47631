# 64-bit Windows, with Debian's g++-mingw-w64-x86-64:
#   cmake -S . -B build/windows-x86_64 --toolchain cmake/mingw-x86_64.cmake
# The tests run under Wine (wine64), in a prefix of the build tree's own.
set(MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw.cmake)

# The unit tests care only for what their output says, so a run that meets
# Wine's rare silent exit is repeated once (cmake/wine_silent_exit.py).
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run ${CMAKE_BINARY_DIR}/wine --retry)
