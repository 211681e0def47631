# What both MinGW-w64 toolchain files share; they set MINGW_TRIPLE and
# CMAKE_SYSTEM_PROCESSOR first.
set(CMAKE_SYSTEM_NAME Windows)
# The POSIX thread model: GoogleTest needs std::mutex, which GCC 12 offers
# on MinGW only with it (winpthreads, linked in statically like the rest).
set(CMAKE_C_COMPILER ${MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${MINGW_TRIPLE}-windres)

# Libraries and packages come from the MinGW sysroot only, never from the
# host: find_package(GTest) then fails and the tests build GoogleTest from
# its sources with this compiler.
set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Every executable stands alone: the C++ runtime is linked in, so nothing
# but system DLLs has to lie beside it (nor be found by Wine).
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# The base each build's image is linked for, named rather than left to the
# linker: the 32-bit program reports addresses as linked from it and needs
# the number itself (cmake/mingw-i686.cmake); the 64-bit one's is the
# linker's default, and its report shows offsets from it. Each tree knows
# both, for the report reader's test that gives each build a report of the
# other's kind (tests/report_reader); the reader itself takes the base from
# the executable's header (scripts/explain-report).
set(COUNT_IMAGE_BASE_i686 0x400000)
set(COUNT_IMAGE_BASE_x86_64 0x140000000)
set(COUNT_IMAGE_BASE ${COUNT_IMAGE_BASE_${CMAKE_SYSTEM_PROCESSOR}})
string(APPEND CMAKE_EXE_LINKER_FLAGS_INIT " -Wl,--image-base,${COUNT_IMAGE_BASE}")

# Reproducible builds: ld stamps each PE image with the time of the link
# unless told not to; the field is then 0.
string(APPEND CMAKE_EXE_LINKER_FLAGS_INIT " -Wl,--no-insert-timestamp")
