# What the POSIX host gives the program. Every POSIX host must have the basics the program
# reads files and drives the terminal with; a host without them is refused here, with the
# reason. The calls that only some hosts have (most of them Linux's) are checked one by one:
# each answer is a cache variable PAGINUM_HAVE_<NAME> and a definition of 0 or 1 on
# paginum_core, and where the answer is no, the host file takes the portable way beside it.
# An answer given beforehand (-DPAGINUM_HAVE_PREADV2=OFF) skips its check: the `portable`
# preset answers every one no, so that this machine builds and tests what another host runs.
if(WIN32)
  return()
endif()

include(CheckCXXSourceCompiles)
include(CheckIncludeFileCXX)
set(CMAKE_REQUIRED_QUIET ON)

# The basics, linked without the flag that threads need on some hosts (found below).
check_cxx_source_compiles("
  #include <fcntl.h>
  #include <poll.h>
  #include <pthread.h>
  #include <signal.h>
  #include <sys/ioctl.h>
  #include <sys/mman.h>
  #include <sys/stat.h>
  #include <termios.h>
  #include <unistd.h>
  int main() {
    char byte;
    termios modes{};
    winsize size{};
    pollfd input{0, POLLIN, 0};
    struct sigaction action {};
    sigset_t signals;
    sigemptyset(&signals);
    void* bytes = mmap(nullptr, 1, PROT_READ, MAP_SHARED, 0, 0);
    return pread(0, &byte, 1, 0) + tcgetattr(0, &modes) + ioctl(0, TIOCGWINSZ, &size) +
           poll(&input, 1, 0) + sigaction(SIGBUS, &action, nullptr) +
           sigprocmask(SIG_BLOCK, &signals, nullptr) + (bytes == MAP_FAILED);
  }" PAGINUM_HAVE_POSIX_BASICS)
if(NOT PAGINUM_HAVE_POSIX_BASICS)
  set(missing "")
  foreach(header fcntl.h poll.h pthread.h signal.h sys/ioctl.h sys/mman.h sys/stat.h termios.h
      unistd.h)
    string(MAKE_C_IDENTIFIER "${header}" id)
    check_include_file_cxx(${header} PAGINUM_HAVE_HEADER_${id})
    if(NOT PAGINUM_HAVE_HEADER_${id})
      list(APPEND missing "<${header}>")
    endif()
    unset(PAGINUM_HAVE_HEADER_${id} CACHE)
  endforeach()
  if(NOT missing)
    set(missing "one of pread, mmap, poll, tcgetattr, TIOCGWINSZ, sigaction and sigprocmask")
  endif()
  list(JOIN missing ", " missing)
  # Checked again at the next configure, when the host may have been given what it lacks.
  unset(PAGINUM_HAVE_POSIX_BASICS CACHE)
  message(FATAL_ERROR "paginum builds for Windows or for a POSIX host, and this host "
    "(${CMAKE_SYSTEM_NAME}) lacks ${missing}: the program reads its files and drives the "
    "terminal with those.")
endif()

# Threads need a flag of their own on some hosts (-pthread on FreeBSD), none on Linux.
find_package(Threads REQUIRED QUIET)
target_link_libraries(paginum_core PUBLIC Threads::Threads)

set(paginum_host_found "")
set(paginum_host_absent "")
# The names of the checks answered no, for the end-to-end tests to leave out what needs them.
set(PAGINUM_HOST_LACKS "")
# PAGINUM_HAVE_<name>: whether the host compiles `source`, a program that uses `what`.
function(paginum_host_check name what source)
  check_cxx_source_compiles("${source}" PAGINUM_HAVE_${name})
  target_compile_definitions(paginum_core PUBLIC PAGINUM_HAVE_${name}=$<BOOL:${PAGINUM_HAVE_${name}}>)
  if(PAGINUM_HAVE_${name})
    set(paginum_host_found ${paginum_host_found} "${what}" PARENT_SCOPE)
  else()
    set(paginum_host_absent ${paginum_host_absent} "${what}" PARENT_SCOPE)
    set(PAGINUM_HOST_LACKS ${PAGINUM_HOST_LACKS} ${name} PARENT_SCOPE)
  endif()
endfunction()

# A read that declines to wait for the disk: how the reader learns that a file is in the cache.
paginum_host_check(PREADV2 "preadv2 with RWF_NOWAIT" "
  #include <sys/uio.h>
  int main() {
    char byte;
    iovec span{&byte, 1};
    return preadv2(0, &span, 1, 0, RWF_NOWAIT) < 0;
  }")
# The host's count of a file's cached pages (Linux 6.5 on); the C library may not name it yet.
paginum_host_check(CACHESTAT "cachestat" "
  #include <sys/syscall.h>
  #include <unistd.h>
  #if !defined(__linux__) || !(defined(__x86_64__) || defined(__aarch64__))
  #error cachestat's number is known for Linux on x86-64 and arm64
  #endif
  int main() { return syscall(451, 0, nullptr, nullptr, 0) < 0; }")
# Reads a mapped range's pages in at once, failing where one cannot be had: without it files
# are read with read() and pread alone.
paginum_host_check(MADV_POPULATE_READ "MADV_POPULATE_READ" "
  #include <sys/mman.h>
  int main() { return madvise(nullptr, 0, MADV_POPULATE_READ); }")
paginum_host_check(SCHED_GETAFFINITY "sched_getaffinity" "
  #include <sched.h>
  int main() {
    cpu_set_t set;
    CPU_ZERO(&set);
    return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
  }")
paginum_host_check(O_NOATIME "O_NOATIME" "
  #include <fcntl.h>
  int main() { return open(\".\", O_RDONLY | O_NOATIME); }")
paginum_host_check(POSIX_FADVISE "posix_fadvise" "
  #include <fcntl.h>
  int main() { return posix_fadvise(0, 0, 0, POSIX_FADV_SEQUENTIAL); }")
# A wait for input that lets chosen signals through only while it waits; else pselect.
paginum_host_check(PPOLL "ppoll" "
  #include <poll.h>
  #include <signal.h>
  int main() {
    pollfd input{0, POLLIN, 0};
    sigset_t signals;
    sigemptyset(&signals);
    return ppoll(&input, 1, nullptr, &signals);
  }")
# Which terminal stands behind /dev/tty; else the session that the handle belongs to tells.
paginum_host_check(TIOCGDEV "TIOCGDEV" "
  #include <sys/ioctl.h>
  #include <sys/sysmacros.h>
  int main() {
    unsigned int device = 0;
    ioctl(0, TIOCGDEV, &device);
    return static_cast<int>(makedev(major(device), minor(device)));
  }")
# Mark and space parity on a serial port.
paginum_host_check(CMSPAR "CMSPAR" "
  #include <termios.h>
  int main() { return static_cast<int>(CMSPAR); }")
# The errno values of a drive without a disk and of an unknown medium.
paginum_host_check(MEDIUM_ERRNO "ENOMEDIUM and EMEDIUMTYPE" "
  #include <cerrno>
  int main() { return ENOMEDIUM + EMEDIUMTYPE; }")
# The real-time signals, which end a run as the other ending signals do; macOS has none.
paginum_host_check(REALTIME_SIGNALS "SIGRTMIN to SIGRTMAX" "
  #include <signal.h>
  int main() { return SIGRTMAX - SIGRTMIN; }")
# A clock read without a system call, for the refresh's timing; else CLOCK_MONOTONIC.
paginum_host_check(MONOTONIC_COARSE "CLOCK_MONOTONIC_COARSE" "
  #include <time.h>
  int main() {
    timespec now{};
    return clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  }")

list(JOIN paginum_host_found ", " paginum_host_found)
list(JOIN paginum_host_absent ", " paginum_host_absent)
if(NOT paginum_host_found)
  set(paginum_host_found "none")
endif()
if(NOT paginum_host_absent)
  set(paginum_host_absent "none")
endif()
message(STATUS "paginum: host calls found: ${paginum_host_found}; absent: ${paginum_host_absent}")
unset(CMAKE_REQUIRED_QUIET)
