// Runs one command and writes what its run cost: the wall time from just before the process is
// made to just after it is reaped, its exit status, its user and system time and its peak
// resident memory, all from wait4, so that the timing adds no shell or interpreter of its own.
// Used by bench/run for every timed command, inside the tmux pane and out of it.
//
//   timed_run REPORT COMMAND [ARGUMENT...]
//
// REPORT gets one line: "nanoseconds status user_microseconds system_microseconds peak_kib";
// status is the exit status, or 128 + the signal that ended the command.

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

extern char** environ;

namespace {

long long nanosNow() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

long long micros(const timeval& time) {
  return static_cast<long long>(time.tv_sec) * 1000000LL + time.tv_usec;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: timed_run REPORT COMMAND [ARGUMENT...]\n");
    return 2;
  }
  const long long start = nanosNow();
  pid_t child = 0;
  const int failed = posix_spawnp(&child, argv[2], nullptr, nullptr, argv + 2, environ);
  if (failed != 0) {
    std::fprintf(stderr, "timed_run: %s: %s\n", argv[2], std::strerror(failed));
    return 127;
  }
  int status = 0;
  rusage usage{};
  while (wait4(child, &status, 0, &usage) < 0) {
    if (errno != EINTR) {
      std::perror("timed_run: wait4");
      return 127;
    }
  }
  const long long elapsed = nanosNow() - start;
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  std::FILE* report = std::fopen(argv[1], "w");
  if (report == nullptr) {
    std::perror(argv[1]);
    return 127;
  }
  std::fprintf(report, "%lld %d %lld %lld %ld\n", elapsed, code, micros(usage.ru_utime),
               micros(usage.ru_stime), usage.ru_maxrss);
  std::fclose(report);
  return code;
}
