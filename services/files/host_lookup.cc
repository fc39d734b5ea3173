#include "services/files/host_lookup.h"

#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <memory>

#include "services/runtime/host_errors.h"
#include "services/runtime/run_time_error.h"

// The POSIX host's directories: one tree from "/", which is drive C.
namespace paginum {

namespace {

constexpr char onlyDrive = 'C';

}  // namespace

char hostCurrentDrive() {
  return onlyDrive;
}

HostDirectory hostCurrentDirectory(char drive) {
  // The host has one drive; every other letter is a drive that does not exist.
  if (drive != onlyDrive) raiseError(ErrorNumber::deviceUnavailable);
  std::string path(PATH_MAX, '\0');
  while (!getcwd(path.data(), path.size())) {
    if (errno != ERANGE) raiseError(ErrorNumber::deviceUnavailable);
    path.resize(path.size() * 2);
  }
  path.resize(path.find('\0'));
  if (path.empty() || path[0] != '/')
    raiseError(ErrorNumber::deviceUnavailable);  // "(unreachable)" and the like
  std::vector<std::string> components;
  std::size_t start = 1;
  while (start < path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    components.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return shapedDirectory(drive, std::move(components));
}

std::string hostRoot(char) {
  return "/";
}

std::vector<HostEntry> listHostDirectory(const std::string& path) {
  DIR* directory = opendir(path.c_str());
  if (!directory) {
    const int error = errno;
    if (error == ENOENT || error == ENOTDIR) raiseError(ErrorNumber::pathNotFound);
    raiseError(programErrorFor(error, HostRequest::open, false));
  }
  const std::unique_ptr<DIR, int (*)(DIR*)> listing(directory, closedir);
  std::vector<HostEntry> entries;
  for (;;) {
    // Only errno tells the end of the listing from a listing that failed part way.
    errno = 0;
    const dirent* entry = readdir(directory);
    if (!entry) break;
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") entries.push_back({std::string(name), {}});
  }
  if (const int error = errno; error != 0)
    raiseError(programErrorFor(error, HostRequest::read, false));
  return entries;
}

std::string joinHostPath(const std::string& directory, const std::string& name) {
  std::string path = directory;
  if (path.back() != '/') path += '/';
  path.append(name);
  return path;
}

}  // namespace paginum
