# 32-bit Windows, with Debian's g++-mingw-w64-i686:
#   cmake -S . -B build/windows-i686 --toolchain cmake/mingw-i686.cmake
# Nothing here runs the result: it needs a Windows that runs 32-bit programs.
set(MINGW_TRIPLE i686-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR i686)
# The error report shows code addresses as linked. The loader may move the
# image and rewrite the base in the header it maps, so os/win32.cpp is told
# the linked base here, the same number the linker is given.
set(COUNT_IMAGE_BASE 0x400000)
set(CMAKE_CXX_FLAGS_INIT "-DCOUNT_LINKED_IMAGE_BASE=${COUNT_IMAGE_BASE}")
include(${CMAKE_CURRENT_LIST_DIR}/mingw.cmake)
