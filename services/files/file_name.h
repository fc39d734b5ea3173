#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace paginum {

// The drive a name as typed is on: the letter before its ":" (a to z read as A to Z), or the
// current drive. Raises 68 for a drive that cannot be (a character other than a letter, such
// as "@", drive number 0).
char driveOfName(std::string_view name, char currentDrive);

// Builds the full name ("C:\WORK\REPORT.TXT") from a name as typed, on the drive that
// driveOfName gives, with currentDirectory the current directory of that drive in the same
// form without drive or leading "\" ("WORK", or "" for the root). Raises 64 or 68 as the
// naming rules say; whether the drive exists is the host's to say.
std::string shapeFileName(std::string_view name, std::string_view currentDirectory,
                          char currentDrive = 'C');

// One name component under the same rules (upper case, 8+3, the refusals); empty when the
// rules refuse it. Host directory entries are matched in this form.
std::optional<std::string> shapeComponent(std::string_view component);

}  // namespace paginum
