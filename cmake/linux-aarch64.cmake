# 64-bit ARM Linux, with Debian's g++-aarch64-linux-gnu:
#   cmake -S . -B build/linux-aarch64 --toolchain cmake/linux-aarch64.cmake
# The tests run under qemu-aarch64-static (ctest in the tree).
set(LINUX_TRIPLE aarch64-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(LINUX_QEMU qemu-aarch64-static)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
