#pragma once

#include <cstdint>

namespace paginum {

// The program's run-time error numbers, as the report's message table knows them.
enum class ErrorNumber : std::uint8_t {
  illegalFunctionCall = 5,
  outOfMemory = 7,
  outOfStringSpace = 14,
  stringFormulaTooComplex = 16,
  deviceTimeout = 24,
  deviceFault = 25,
  outOfPaper = 27,
  badFileNameOrNumber = 52,
  fileNotFound = 53,
  badFileMode = 54,
  fileAlreadyOpen = 55,
  deviceIoError = 57,
  inputPastEndOfFile = 62,
  badFileName = 64,
  tooManyFiles = 67,
  deviceUnavailable = 68,
  permissionDenied = 70,
  diskNotReady = 71,
  diskMediaError = 72,
  pathFileAccessError = 75,
  pathNotFound = 76,
  featureRemoved = 80,
  unprintableError = 255,
};

}  // namespace paginum
