# What the Linux cross toolchain files share; they set LINUX_TRIPLE (the
# GNU triple of Debian's cross compilers), CMAKE_SYSTEM_PROCESSOR and
# LINUX_QEMU (user-mode QEMU for that processor) first.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${LINUX_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${LINUX_TRIPLE}-g++)

# Libraries and packages come from the target's sysroot only, never from
# the host: find_package(GTest) then fails and the tests build GoogleTest
# from its sources with this compiler. Programs (Python, the emulator) are
# the host's.
set(CMAKE_FIND_ROOT_PATH /usr/${LINUX_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Every executable is static, as count itself is: QEMU then runs it as it
# is, with no dynamic loader or libraries to look up in the sysroot.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# The tests run each program under user-mode QEMU (Debian's
# qemu-user-static), called directly: no binfmt_misc entry is needed.
set(CMAKE_CROSSCOMPILING_EMULATOR ${LINUX_QEMU})
