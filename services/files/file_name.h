#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace paginum {

// Builds the full name ("C:\WORK\REPORT.TXT") from a name as typed, with C the current drive
// and currentDirectory its current directory in the same form without drive or leading "\"
// ("WORK", or "" for the root). Raises 64 or 68 as the naming rules say.
std::string shapeFileName(std::string_view name, std::string_view currentDirectory);

// One name component under the same rules (upper case, 8+3, the refusals); empty when the
// rules refuse it. Host directory entries are matched in this form.
std::optional<std::string> shapeComponent(std::string_view component);

}  // namespace paginum
