# How the program is linked, the same way for users, the presets, the tests and the packages.
#
# By default the C library is the system's shared one and the C++ runtime (libstdc++ and
# libgcc, and on Windows winpthread) is linked into the program where its static archives are
# at hand. Loading and relocating the shared C++ runtime at every start cost about 1.1 ms, as
# long as the rest of a run over a small file; the C library stays shared, as Debian's policy
# asks of a package and as the end-to-end tests need for the library they preload into the
# program to make system calls fail. PAGINUM_STATIC links everything in: one file to copy.
#
# Only the program is linked this way: the test binaries share libgtest's shared C++ runtime.
option(PAGINUM_STATIC "Link the program fully statically, the C library too" OFF)

include(CheckCXXSourceCompiles)
set(paginum_link_probe "#include <thread>
  int main() { std::thread t([] {}); t.join(); }")

# The reading threads are std::threads. mingw-w64's compilers come in two thread models, and
# the win32 one's (g++-mingw-w64-x86-64-win32, which can be Debian's plain x86_64-w64-mingw32-g++)
# has no std::thread; said here, in a sentence, rather than by the compiler's errors.
set(CMAKE_REQUIRED_QUIET ON)
check_cxx_source_compiles("${paginum_link_probe}" PAGINUM_HAVE_STD_THREAD)
unset(CMAKE_REQUIRED_QUIET)
if(NOT PAGINUM_HAVE_STD_THREAD)
  # Checked again at the next configure, with the compiler it may then be given.
  unset(PAGINUM_HAVE_STD_THREAD CACHE)
  if(WIN32)
    message(FATAL_ERROR "The compiler ${CMAKE_CXX_COMPILER} has no std::thread, which paginum's "
      "reading threads are: it is mingw-w64's compiler of the win32 thread model. Build with the "
      "POSIX thread model's, x86_64-w64-mingw32-g++-posix (Debian's and Ubuntu's package "
      "g++-mingw-w64-x86-64-posix), as cmake/x86_64-w64-mingw32.cmake does: "
      "-DCMAKE_CXX_COMPILER=x86_64-w64-mingw32-g++-posix, or `cmake --preset windows`.")
  endif()
  message(FATAL_ERROR "The compiler ${CMAKE_CXX_COMPILER} cannot build and link a std::thread, "
    "which paginum's reading threads are: it needs a C++20 compiler with the thread library.")
endif()

if(WIN32)
  # mingw-w64's -static takes its own runtime libraries (libstdc++, libgcc, winpthread) from
  # their archives; the system DLLs, msvcrt.dll among them, have import libraries only, so the
  # program imports those alone either way.
  set(paginum_runtime_options -static)
elseif(PAGINUM_SANITIZE OR PAGINUM_TSAN)
  # The sanitizers' runtimes replace the allocator and the thread calls of the shared libraries.
  if(PAGINUM_STATIC)
    message(FATAL_ERROR "PAGINUM_STATIC does not go with the sanitizers, which need the shared C library")
  endif()
  set(paginum_runtime_options "")
else()
  set(paginum_runtime_options -static-libstdc++ -static-libgcc)
endif()

if(PAGINUM_STATIC AND NOT WIN32)
  set(CMAKE_REQUIRED_LINK_OPTIONS -static)
  check_cxx_source_compiles("${paginum_link_probe}" PAGINUM_CAN_LINK_STATIC)
  unset(CMAKE_REQUIRED_LINK_OPTIONS)
  if(NOT PAGINUM_CAN_LINK_STATIC)
    message(FATAL_ERROR "PAGINUM_STATIC needs the static C and C++ libraries (libc.a, libstdc++.a): "
      "on Debian or Ubuntu they come with libc6-dev and libstdc++-NN-dev")
  endif()
  target_link_options(paginum PRIVATE -static)
  message(STATUS "paginum: the program is linked statically")
elseif(paginum_runtime_options)
  set(CMAKE_REQUIRED_LINK_OPTIONS ${paginum_runtime_options})
  check_cxx_source_compiles("${paginum_link_probe}" PAGINUM_CAN_LINK_RUNTIME)
  unset(CMAKE_REQUIRED_LINK_OPTIONS)
endif()

if(PAGINUM_STATIC AND NOT WIN32)
  set(PAGINUM_RUNTIME_LINKED_IN ON)
elseif(PAGINUM_CAN_LINK_RUNTIME)
  target_link_options(paginum PRIVATE ${paginum_runtime_options})
  set(PAGINUM_RUNTIME_LINKED_IN ON)
  if(WIN32 AND PAGINUM_STATIC)
    message(STATUS "paginum: the program is linked statically; "
      "the C library, msvcrt.dll, is a part of Windows and stays the system's")
  elseif(WIN32)
    message(STATUS "paginum: the C++ runtime and winpthread are linked in, the C library is shared")
  else()
    message(STATUS "paginum: the C++ runtime is linked in, the C library is shared")
  endif()
else()
  if(WIN32 AND PAGINUM_STATIC)
    message(FATAL_ERROR "PAGINUM_STATIC needs mingw-w64's static runtime libraries "
      "(libstdc++.a, libgcc.a, libwinpthread.a)")
  endif()
  set(PAGINUM_RUNTIME_LINKED_IN OFF)
  message(STATUS "paginum: the program is linked against the shared C and C++ libraries")
endif()
