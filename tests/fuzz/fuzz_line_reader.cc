// Reads the input as file 1 from a memory file and checks that the line texts re-join to the
// data before any 0x1A, less the NULs and the line ends that the rules take away.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "services/files/line_reader_testing.h"
#include "services/runtime/run_time_error.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace paginum;
  const int handle = memfd_create("fuzz", 0);
  if (handle < 0) return 0;
  for (std::size_t done = 0; done < size;) {
    const ssize_t written = write(handle, data + done, size - done);
    if (written <= 0) return close(handle), 0;
    done += static_cast<std::size_t>(written);
  }
  lseek(handle, 0, SEEK_SET);

  std::vector<std::string> lines;
  int error = 0;
  try {
    adoptHandle(1, {.handle = handle}, "C:\\FUZZ");
    std::string line;
    while (atEnd(1) == 0) {
      selectInputFile(1);
      readSelectedLine(line);
      check(line.size() <= longestLine);
      lines.push_back(line);
    }
    check(atEnd(1) == -1);
  } catch (const RunTimeError& raised) {
    error = static_cast<int>(raised.number);
  }
  closeAllFiles();

  std::size_t end = 0;
  while (end < size && data[end] != 0x1A) ++end;
  std::size_t position = 0;
  auto skipNuls = [&] {
    while (position < end && data[position] == 0) ++position;
  };
  for (const std::string& line : lines) {
    for (char c : line) {
      skipNuls();
      check(position < end && data[position] == static_cast<std::uint8_t>(c));
      ++position;
    }
    skipNuls();
    if (position < end) {
      check(data[position] == 0x0D);
      ++position;
      if (position < end && data[position] == 0x0A) ++position;
    }
  }
  if (error == 5) {
    check(end - position > longestLine);  // only an over-long line stops the reading
  } else {
    check(error == 0 && position == end);
  }
  return 0;
}
