#include "services/files/file_name.h"

namespace paginum {

// STUB: the naming rules are still to be written.
std::string shapeFileName(std::string_view name, std::string_view currentDirectory) {
  std::string full = "C:\\";
  if (!currentDirectory.empty()) {
    full += currentDirectory;
    full += '\\';
  }
  full += name;
  return full;
}

std::string currentDirectoryOfDriveC() { return {}; }

}  // namespace paginum
