# Cross build for 64-bit Windows with Debian's mingw-w64 compiler in its POSIX threads flavour
# (g++-mingw-w64-x86-64-posix, which has std::thread). The programs it builds run here under
# wine, which is how the tests run them.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(PAGINUM_TARGET_ROOT /usr/x86_64-w64-mingw32)
# GoogleTest's own project names C as well.
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH ${PAGINUM_TARGET_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The program links its runtime in with any toolchain (cmake/link-mode.cmake); the test
# programs are linked whole here too, so that wine runs them without mingw's DLLs on its path.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
# 64-bit file offsets are the project's own setting (CMakeLists.txt), for every Windows build.

# wine runs in a prefix of the build's own (tests/CMakeLists.txt makes it once), quiet, so
# that the user's own prefix is left alone and a test's output is the program's alone.
find_program(PAGINUM_WINE wine)
find_program(PAGINUM_WINESERVER wineserver)
if(PAGINUM_WINE)
  set(PAGINUM_WINE_PREFIX ${CMAKE_BINARY_DIR}/wine-prefix)
  set(CMAKE_CROSSCOMPILING_EMULATOR
    env WINEDEBUG=-all WINEPREFIX=${PAGINUM_WINE_PREFIX} ${PAGINUM_WINE})
endif()
