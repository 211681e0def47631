# 32-bit x86 Linux with the host's GCC and -m32 (Debian's g++-12-multilib):
# bench/targets.sh measures this build as the stand-in for the 32-bit
# Windows one, whose census is the same code, under QEMU's i386 emulator
# (the kernels of the machines we measure on run 64-bit code only).
#   cmake -S . -B build/bench-i686 --toolchain bench/linux-i686.cmake -DCOUNT_I686_FLAGS=-msse2
# COUNT_I686_FLAGS: more options for the compiler; -msse2, as the Windows
# build is compiled (cmake/mingw-i686.cmake), or none for the plain i686
# baseline.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_C_FLAGS_INIT "-m32 ${COUNT_I686_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "-m32 ${COUNT_I686_FLAGS}")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES COUNT_I686_FLAGS)
# Static, as count is: QEMU runs it with no loader or libraries to find.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
