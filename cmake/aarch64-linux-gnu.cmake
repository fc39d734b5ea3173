# Cross build for 64-bit Arm Linux with Debian's cross compiler (g++-aarch64-linux-gnu). The
# programs it builds run here under qemu-user, which is how the tests run them.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(PAGINUM_TARGET_ROOT /usr/aarch64-linux-gnu)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_FIND_ROOT_PATH ${PAGINUM_TARGET_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The emulator starts the target's own dynamic loader rather than taking the target root with
# -L: with -L every absolute path the program opens is looked up in the target root first, so
# that "/" lists the root's bin, include and lib, and the program's case-blind file-name
# lookup (which reads each directory from "/" down) would not find /tmp.
find_program(PAGINUM_QEMU_AARCH64 qemu-aarch64)
if(PAGINUM_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${PAGINUM_QEMU_AARCH64}
    ${PAGINUM_TARGET_ROOT}/lib/ld-linux-aarch64.so.1 --library-path ${PAGINUM_TARGET_ROOT}/lib)
endif()
