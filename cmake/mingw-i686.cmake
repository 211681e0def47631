# 32-bit Windows, with Debian's g++-mingw-w64-i686:
#   cmake -S . -B build/windows-i686 --toolchain cmake/mingw-i686.cmake
# The tests run under the 32-bit Wine, itself run by user-mode QEMU on
# machines whose kernels run 64-bit code only (see cmake/wine-run), in a
# prefix of the build tree's own.
set(MINGW_TRIPLE i686-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR i686)
include(${CMAKE_CURRENT_LIST_DIR}/mingw.cmake)
# The error report shows code addresses as linked. The loader may move the
# image and rewrite the base in the header it maps, so os/win32.cpp is told
# the linked base here, the same number the linker is given (COUNT_IMAGE_BASE,
# cmake/mingw.cmake).
# SSE2 is the baseline (Pentium 4, Athlon 64 and later), as it has been for
# Microsoft's compiler since 2012 and as Windows 8 and later require: the
# portable digit counter is then SSE2 code, not vectors emulated a byte at a
# time, slower than the plain census. A processor without it is told so
# (os/sse2_check_win32.cpp).
set(CMAKE_CXX_FLAGS_INIT "-DCOUNT_LINKED_IMAGE_BASE=${COUNT_IMAGE_BASE} -msse2")

# The unit tests care only for what their output says, so a run that meets
# Wine's rare silent exit is repeated once (cmake/wine_silent_exit.py).
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run ${CMAKE_BINARY_DIR}/wine --win32 --retry)
# Wine runs under QEMU here, whose default processor has AVX2, so the
# program counts with its AVX2 digit counter; the black-box cases run once
# more on a processor without it, through the SSE2 counter.
set(COUNT_BLACKBOX_NO_AVX2_CPU Nehalem)
# And one without SSE2, on which count.exe must say that it needs it.
set(COUNT_NO_SSE2_CPU pentium3)
