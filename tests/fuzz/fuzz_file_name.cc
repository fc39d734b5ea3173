// Shapes arbitrary names and checks the full names that come out: the form, the limits, and
// that a full name shapes to itself again.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "services/files/file_name.h"
#include "services/runtime/run_time_error.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

// Returns 0 with the shaped name in full, or the number of the run-time error, in which case full
// keeps its old value. An exception of another type passes through and ends the fuzz run.
int shapedOrError(std::string_view name, std::string_view directory, std::string& full) {
  try {
    full = paginum::shapeFileName(name, directory);
  } catch (const paginum::RunTimeError& raised) {
    return static_cast<int>(raised.number);
  }
  return 0;
}

void checkComponents(std::string_view full) {
  // Skips the drive, colon and first separator, so the caller must have checked for these three
  // characters. A bare root gives one empty component, which passes.
  std::size_t start = 3;
  while (start <= full.size()) {
    std::size_t end = full.find_first_of("\\/", start);
    if (end == std::string_view::npos) end = full.size();
    std::string_view component = full.substr(start, end - start);
    check(component != "." && component != "..");
    const std::size_t dot = component.find('.');
    // ABCDEFGH.IJK is at both limits: its dot is at index 8, and 12 - 8 - 1 leaves 3 for the
    // extension.
    check((dot == std::string_view::npos ? component.size() : dot) <= 8);
    if (dot != std::string_view::npos) {
      check(component.size() - dot - 1 <= 3);
      check(component.find('.', dot + 1) == std::string_view::npos);
    }
    start = end + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static constexpr std::string_view directories[] = {"", "WORK", "WORK\\WT\\FILES",
                                                     "ABCDEFGH.IJK\\ABCDEFGH.IJK\\ABCDEFGH.IJK"};
  if (size == 0) return 0;
  // The first byte picks the directory and the rest is the name, so the divisor must match the
  // array's length.
  const std::string_view directory = directories[data[0] % 4];
  const std::string_view name(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string full;
  const int error = shapedOrError(name, directory, full);
  if (error == 0) {
    // On the name's own drive, or on C, the current one.
    const bool ownDrive = name.size() >= 2 && name[1] == ':';
    // Clearing bit 0x20 makes a lower-case letter upper case: c, 0x63, becomes C, 0x43.
    const char drive = ownDrive ? static_cast<char>(name[0] & ~0x20) : 'C';
    check(full.size() <= 129 && full[0] == drive && full[1] == ':');
    check(full.size() >= 3 && (full[2] == '\\' || full[2] == '/'));
    for (char c : full) check(!(c >= 'a' && c <= 'z'));
    checkComponents(full);
    std::string again;
    check(shapedOrError(full, "", again) == 0 && again == full);
    // Without its drive the name may land on another one, so only the part after the colon is
    // compared.
    check(shapedOrError(std::string_view(full).substr(2), "", again) == 0 &&
          again.substr(2) == full.substr(2));
  } else {
    check(error == 64 || error == 68);
  }
  if (std::optional<std::string> component = paginum::shapeComponent(name)) {
    check(component->size() <= 12);
    // An empty result also fails here, since it never equals a component that holds a value.
    check(paginum::shapeComponent(*component) == component);
  }
  return 0;
}
