#include "services/files/file_name.h"

#include "services/runtime/run_time_error.h"
#include "services/text/naming_rules.h"

namespace paginum {

namespace {

constexpr std::size_t fullNameLimit = 129;  // characters, counted from the drive letter
constexpr std::size_t baseNameLimit = 8;
constexpr std::size_t extensionLimit = 3;

// Copies a name into a full name one character at a time, component by component.
class NameCopier {
 public:
  NameCopier(std::string& full, std::size_t rootEnd)
      : full_(full), rootEnd_(rootEnd), componentStart_(full.size()) {}

  // False when the naming rules refuse the character.
  bool take(char c) {
    if (isSeparator(c)) {
      const bool dotComponent = dots_ != 0;
      if (!endComponent()) return false;
      if (dotComponent) return true;  // "." and ".." vanish with their separator
      if (!store(c)) return false;
      componentStart_ = full_.size();
      return true;
    }
    c = upperCase(c);
    if (isRefusedInName(c)) return false;
    if (componentStart_ == full_.size() && c == '.') {
      dots_ = 1;
      return store(c);
    }
    if (dots_ > 0) {
      // Only "." and ".." may begin with a dot, and they stand alone.
      if (c == '.' && dots_ == 1) {
        dots_ = 2;
        return store(c);
      }
      return false;
    }
    if (c == '.') {
      if (hasDot_) return false;
      hasDot_ = true;
      return store(c);
    }
    if (!hasDot_) {
      if (baseLength_ < baseNameLimit) {
        ++baseLength_;
        return store(c);
      }
      // A ninth character opens the extension, as if a "." had been typed before it.
      hasDot_ = true;
      if (!store('.')) return false;
    }
    if (extensionLength_ >= extensionLimit) return true;  // dropped
    ++extensionLength_;
    return store(c);
  }

  // Ends the last component; false when the rules refuse it.
  bool finish() { return endComponent(); }

 private:
  bool store(char c) {
    if (full_.size() >= fullNameLimit) return false;
    full_ += c;
    return true;
  }

  bool endComponent() {
    const int dots = dots_;
    dots_ = 0;
    hasDot_ = false;
    baseLength_ = extensionLength_ = 0;
    if (dots == 1) {
      full_.resize(componentStart_);
    } else if (dots == 2) {
      if (componentStart_ <= rootEnd_) return false;  // above the root
      std::size_t previous = componentStart_ - 1;     // the separator before ".."
      while (previous > rootEnd_ && !isSeparator(full_[previous - 1])) --previous;
      full_.resize(previous);
      componentStart_ = previous;
    }
    return true;
  }

  std::string& full_;
  std::size_t rootEnd_;
  std::size_t componentStart_;
  int dots_ = 0;
  bool hasDot_ = false;
  std::size_t baseLength_ = 0;
  std::size_t extensionLength_ = 0;
};

}  // namespace

char driveOfName(std::string_view name, char currentDrive) {
  if (name.size() < 2 || name[1] != ':') return currentDrive;
  const char drive = upperCase(name[0]);
  if (drive < 'A' || drive > 'Z') raiseError(ErrorNumber::deviceUnavailable);
  return drive;
}

std::string shapeFileName(std::string_view name, std::string_view currentDirectory,
                          char currentDrive) {
  const char drive = driveOfName(name, currentDrive);
  std::string_view rest = name;
  if (name.size() >= 2 && name[1] == ':') rest.remove_prefix(2);
  std::string full;
  full += drive;
  full += ':';
  if (rest.empty() || !isSeparator(rest[0])) {
    full += '\\';
    if (!currentDirectory.empty()) {
      full += currentDirectory;
      full += '\\';
    }
    if (full.size() > fullNameLimit) raiseError(ErrorNumber::badFileName);
  } else {
    full += rest[0];
    rest.remove_prefix(1);
  }
  NameCopier copier(full, 3);
  for (char c : rest)
    if (!copier.take(c)) raiseError(ErrorNumber::badFileName);
  if (!copier.finish()) raiseError(ErrorNumber::badFileName);
  return full;
}

std::optional<std::string> shapeComponent(std::string_view component) {
  if (component.empty() || component[0] == '.') return std::nullopt;
  std::string shaped;
  NameCopier copier(shaped, 0);
  for (char c : component)
    if (isSeparator(c) || !copier.take(c)) return std::nullopt;
  return shaped;
}

}  // namespace paginum
