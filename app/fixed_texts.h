#pragma once

#include <string_view>

namespace paginum {

// Every fixed text of the program, in code page 437.

inline constexpr std::string_view makerLine = "Velmora";
// Exactly 27 characters, so that it fits on row 2 from column 51 inside the frame.
inline constexpr std::string_view supportLine = "Support BBS: (415) 555-0187";
inline constexpr std::string_view titleLine =
    "Paginumerator v1.00f - Calculates the number of pages to be printed!";
// At most 44 characters: it must end before the distribution notice on row 21.
inline constexpr std::string_view copyrightNotice = "Copyright (C) 1992 by Velmora";
// At most 30 characters: row 21, columns 48 to 77.
inline constexpr std::string_view distributionNotice = "Shareware - please distribute!";
inline constexpr std::string_view usageLine = "Usage: PAGINUM (name of file)";

inline constexpr std::string_view lineCountLabel = "PAGINUMERATOR   : ";
inline constexpr std::string_view emptyLineLabel = "# OF BLANK LINES: ";
inline constexpr std::string_view fileNameLabel = "INPUT FILE NAME : ";
inline constexpr std::string_view linesHead = "LINES";
inline constexpr std::string_view pagesHead = "PAGES";

// The page lengths 50 to 81 as printed beside their counts.
inline constexpr std::string_view pageLengthLabels[32] = {
    "50", "51", "52", "53", "54", "55", "56", "57", "58", "59", "60", "61", "62", "63", "64", "65",
    "66", "67", "68", "69", "70", "71", "72", "73", "74", "75", "76", "77", "78", "79", "80", "81"};

static_assert(supportLine.size() == 27);
static_assert(copyrightNotice.size() <= 44);
static_assert(distributionNotice.size() <= 30);
static_assert(titleLine.size() == 68);

}  // namespace paginum
