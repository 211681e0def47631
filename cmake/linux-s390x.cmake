# 64-bit IBM Z Linux, big-endian, with Debian's g++-s390x-linux-gnu:
#   cmake -S . -B build/linux-s390x --toolchain cmake/linux-s390x.cmake
# The tests run under qemu-s390x-static (ctest in the tree).
set(LINUX_TRIPLE s390x-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(LINUX_QEMU qemu-s390x-static)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
