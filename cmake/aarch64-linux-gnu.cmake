# Cross-builds texeol for arm64 Linux with Debian's g++-aarch64-linux-gnu.
# GoogleTest comes from the arm64 libgtest-dev (dpkg --add-architecture
# arm64). Test binaries, and texeol under them, run under qemu-user, which
# takes the arm64 C library from the cross compiler's /usr/aarch64-linux-gnu.
# The archive's libc6:arm64 must not be installed: the cross loader would
# find its libc.so.6 in /lib/aarch64-linux-gnu first, and the two mismatch.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(TEXEOL_CROSS_TRIPLET aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${TEXEOL_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${TEXEOL_CROSS_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${TEXEOL_CROSS_TRIPLET})

# Libraries and packages of the target alone: the cross compiler's own
# tree and Debian's multiarch directories for arm64.
set(CMAKE_FIND_ROOT_PATH /usr/${TEXEOL_CROSS_TRIPLET} /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L /usr/${TEXEOL_CROSS_TRIPLET})
