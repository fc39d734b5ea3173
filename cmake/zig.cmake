# Cross build with zig's C++ compiler, which carries the C headers and libraries of the hosts it
# targets: how CI compiles and links the program for macOS, and for Linux with musl, from this
# machine. PAGINUM_ZIG names the zig program, PAGINUM_ZIG_TARGET the target (x86_64-macos,
# aarch64-macos, x86_64-linux-musl, ...).
if(NOT PAGINUM_ZIG OR NOT PAGINUM_ZIG_TARGET)
  message(FATAL_ERROR "cmake/zig.cmake needs -DPAGINUM_ZIG=/path/to/zig and -DPAGINUM_ZIG_TARGET=TARGET")
endif()
# The checks' own small projects read this file again, and need the two as well.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES PAGINUM_ZIG PAGINUM_ZIG_TARGET)

string(REGEX MATCH "^[^-]+" processor "${PAGINUM_ZIG_TARGET}")
if(PAGINUM_ZIG_TARGET MATCHES "-macos")
  set(CMAKE_SYSTEM_NAME Darwin)
else()
  set(CMAKE_SYSTEM_NAME Linux)
endif()
set(CMAKE_SYSTEM_PROCESSOR ${processor})

set(CMAKE_CXX_COMPILER ${PAGINUM_ZIG})
set(CMAKE_CXX_COMPILER_ARG1 "c++ -target ${PAGINUM_ZIG_TARGET}")
# zig's own archiver, whatever the host's ar reads.
set(CMAKE_AR ${PAGINUM_ZIG})
set(CMAKE_RANLIB ${PAGINUM_ZIG})
set(CMAKE_CXX_ARCHIVE_CREATE "<CMAKE_AR> ar qc <TARGET> <LINK_FLAGS> <OBJECTS>")
set(CMAKE_CXX_ARCHIVE_APPEND "<CMAKE_AR> ar q <TARGET> <LINK_FLAGS> <OBJECTS>")
set(CMAKE_CXX_ARCHIVE_FINISH "<CMAKE_RANLIB> ranlib <TARGET>")
# CMake learns a pointer's size by a probe linked with -Wl,-v, which zig refuses; every target
# built this way is a 64-bit one.
set(CMAKE_SIZEOF_VOID_P 8)
