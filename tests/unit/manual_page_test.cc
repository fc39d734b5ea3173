// The user's documents against the program: the report line they show and the errors they list
// are the ones the program writes and raises, so that the two cannot drift apart.
#include <gtest/gtest.h>

#include <cctype>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "app/call_sites.h"
#include "services/runtime/run_time_error.h"

namespace paginum {
namespace {

std::vector<std::string> linesOf(const char* path) {
  std::ifstream file(path, std::ios::binary);
  EXPECT_TRUE(file) << "cannot read " << path;
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

bool startsWith(const std::string& text, std::string_view prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// The text a line of the page shows: its font changes dropped, quotes around a macro's
// argument taken off.
std::string shownText(std::string line) {
  for (std::size_t at; (at = line.find("\\f")) != std::string::npos;) line.erase(at, 3);
  if (line.size() >= 2 && line.front() == '"' && line.back() == '"')
    line = line.substr(1, line.size() - 2);
  return line;
}

// What a document says about the errors.
struct ErrorsShown {
  std::map<int, std::string> messages;    // by number
  std::vector<std::string> otherNumbers;  // the message of "any other number", if listed
  std::vector<std::string> reportLines;   // shown as examples, and the line's general form
};

// The manual's DIAGNOSTICS: report lines between .EX and .EE, and the error list, each entry a
// .TP, the message set bold, and a paragraph that starts with the number in parentheses.
// The number of an entry that begins "(NUMBER)", or none.
std::optional<int> numberInParentheses(const std::string& about) {
  int number = 0;
  if (!startsWith(about, "(")) return std::nullopt;
  const auto [end, failed] = std::from_chars(about.data() + 1, about.data() + about.size(), number);
  if (failed != std::errc{} || end == about.data() + about.size() || *end != ')')
    return std::nullopt;
  return number;
}

// Records one listed error: its number, or a text listed for any other number.
void listError(ErrorsShown& shown, const std::optional<int>& number, const std::string& message) {
  if (!number) {
    shown.otherNumbers.push_back(message);
    return;
  }
  EXPECT_FALSE(shown.messages.contains(*number)) << "listed twice: " << *number;
  shown.messages[*number] = message;
}

ErrorsShown manualErrors(const std::vector<std::string>& lines) {
  ErrorsShown shown;
  bool inSection = false;
  bool inExample = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (startsWith(line, ".SH ")) inSection = line == ".SH DIAGNOSTICS";
    if (!inSection) continue;
    if (line == ".EX" || line == ".EE") {
      inExample = line == ".EX";
    } else if (inExample) {
      shown.reportLines.push_back(shownText(line));
    } else if (line == ".TP" && i + 2 < lines.size() && startsWith(lines[i + 1], ".B ")) {
      listError(shown, numberInParentheses(lines[i + 2]), shownText(lines[i + 1].substr(3)));
    }
  }
  return shown;
}

// The Windows manual's DIAGNOSTICS, plain text: the report lines indented in it, and the error
// list, each entry "    message  (number) cause" with at least two blanks after the message
// (or "any other number" in place of the number).
ErrorsShown windowsManualErrors(const std::vector<std::string>& lines) {
  ErrorsShown shown;
  bool inSection = false;
  for (const std::string& line : lines) {
    if (!line.empty() && line[0] != ' ') inSection = line == "DIAGNOSTICS";
    if (!inSection) continue;
    if (line.find(" in module ") != std::string::npos) {
      shown.reportLines.push_back(line.substr(line.find_first_not_of(' ')));
      continue;
    }
    if (!startsWith(line, "    ") || line.size() < 5 || line[4] == ' ') continue;
    const std::string::size_type gap = line.find("  ", 4);
    if (gap == std::string::npos) continue;
    const std::string message = line.substr(4, gap - 4);
    const std::string about = line.substr(line.find_first_not_of(' ', gap));
    const std::optional<int> number = numberInParentheses(about);
    if (number || startsWith(about, "any other number")) listError(shown, number, message);
  }
  return shown;
}

// The README's "When something goes wrong": the report in its code block and the rows
// "| number | message | cause |" of its table.
ErrorsShown readmeErrors(const std::vector<std::string>& lines) {
  ErrorsShown shown;
  bool inSection = false;
  bool inBlock = false;
  for (const std::string& line : lines) {
    if (startsWith(line, "## ")) inSection = line == "## When something goes wrong";
    if (!inSection) continue;
    if (startsWith(line, "```")) {
      inBlock = !inBlock;
    } else if (inBlock) {
      if (line.find(" in module ") != std::string::npos) shown.reportLines.push_back(line);
    } else if (startsWith(line, "| ")) {
      int number = 0;
      const auto [end, failed] =
          std::from_chars(line.data() + 2, line.data() + line.size(), number);
      if (failed != std::errc{} || !startsWith(end, " | ")) continue;  // the header
      const std::string rest = end + 3;
      shown.messages[number] = rest.substr(0, rest.find(" |"));
    }
  }
  return shown;
}

std::string hex4(std::uint16_t value) {
  std::ostringstream text;
  text << std::uppercase << std::hex;
  text.width(4);
  text.fill('0');
  text << value;
  return text.str();
}

// A report line as a document shows it: a real one ("File not found in ... 1E5A:0075") is the
// line the program writes for that message and address; the general form, with "message",
// "SSSS" and "OOOO" in place of the three, gives a real one once they are filled in.
void expectTheProgramsReportLine(const std::string& shown) {
  std::string line = shown;
  const std::string::size_type general = line.find("message");
  if (general == 0) {
    line.replace(0, 7, messageFor(ErrorNumber::fileNotFound));
    const std::string::size_type address = line.find("SSSS:OOOO");
    ASSERT_NE(address, std::string::npos) << shown;
    line.replace(address, 9, hex4(errorSegment) + ":0075");
  }
  ASSERT_GE(line.size(), 9u) << shown;
  const std::string address = line.substr(line.size() - 9);
  unsigned segment = 0, offset = 0;
  ASSERT_EQ(std::sscanf(address.c_str(), "%4X:%4X", &segment, &offset), 2) << shown;
  EXPECT_EQ(segment, errorSegment) << shown;
  std::optional<ErrorNumber> number;
  for (const NumberedMessage& row : raisedErrorMessages())
    if (startsWith(line, std::string(row.text) + " in ")) number = row.number;
  ASSERT_TRUE(number) << "no raised error's message begins " << shown;
  EXPECT_EQ(line, errorReportLine(*number, static_cast<std::uint16_t>(segment),
                                  static_cast<std::uint16_t>(offset)));
}

// Every number listed is one the program raises, with the program's message, and every number
// it raises is listed.
void expectTheProgramsErrors(const ErrorsShown& shown) {
  for (const auto& [number, message] : shown.messages) {
    bool raised = false;
    for (const NumberedMessage& row : raisedErrorMessages())
      raised = raised || static_cast<int>(row.number) == number;
    EXPECT_TRUE(raised) << "listed, but nothing raises it: " << number << " " << message;
    EXPECT_EQ(message, messageFor(static_cast<ErrorNumber>(number))) << number;
  }
  for (const NumberedMessage& row : raisedErrorMessages())
    EXPECT_TRUE(shown.messages.contains(static_cast<int>(row.number)))
        << "raised, but not listed: " << static_cast<int>(row.number) << " " << row.text;
}

// The addresses a document's section names: four hexadecimal digits standing alone, the
// segment left out.
std::set<std::string> addressesIn(const std::vector<std::string>& lines, std::string_view from,
                                  std::string_view to) {
  std::set<std::string> addresses;
  bool inSection = false;
  const auto isHex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); };
  const auto isWordCharacter = [](char c) { return std::isalnum(static_cast<unsigned char>(c)); };
  for (const std::string& line : lines) {
    if (line == from) inSection = true;
    if (inSection && startsWith(line, to)) break;
    if (!inSection) continue;
    for (std::size_t i = 0; i + 4 <= line.size(); ++i) {
      if (i > 0 && isWordCharacter(line[i - 1])) continue;
      if (i + 4 < line.size() && isWordCharacter(line[i + 4])) continue;
      const std::string word = line.substr(i, 4);
      bool hex = true;
      for (char c : word) hex = hex && isHex(c);
      if (hex && word != hex4(errorSegment)) addresses.insert(word);
    }
  }
  return addresses;
}

// Every step at which a run can fail, as its report names it: the open, the clearing of the
// screen, the end test, the line read's two steps, a page count's print (where a failed write
// of redirected output is met during the count) and the close.
TEST(Documents, NameEveryAddressAReportShows) {
  std::set<std::string> sites;
  for (CallSite site : {CallSite::openInput, CallSite::clearScreen, CallSite::countAtEnd,
                        CallSite::countSelectInput, CallSite::countReadLine,
                        CallSite::countPrintPage, CallSite::closeFile})
    sites.insert(hex4(static_cast<std::uint16_t>(site)));
  EXPECT_EQ(addressesIn(linesOf(PAGINUM_MANUAL_PAGE), ".SH DIAGNOSTICS", ".TP"), sites);
  EXPECT_EQ(
      addressesIn(linesOf(PAGINUM_WINDOWS_MANUAL), "DIAGNOSTICS", "    Illegal function call"),
      sites);
  EXPECT_EQ(addressesIn(linesOf(PAGINUM_README), "## When something goes wrong",
                        "| number | message | cause |"),
            sites);
}

TEST(ManualPage, ShowsTheReportLineTheProgramWrites) {
  const ErrorsShown shown = manualErrors(linesOf(PAGINUM_MANUAL_PAGE));
  ASSERT_EQ(shown.reportLines.size(), 2u) << "the general form and an example";
  for (const std::string& line : shown.reportLines) expectTheProgramsReportLine(line);
}

TEST(ManualPage, ListsEveryErrorTheProgramRaisesWithItsMessage) {
  const ErrorsShown shown = manualErrors(linesOf(PAGINUM_MANUAL_PAGE));
  expectTheProgramsErrors(shown);
  // Any number without a message of its own.
  EXPECT_EQ(shown.otherNumbers, std::vector<std::string>{std::string(messageFor(ErrorNumber{1}))});
}

TEST(WindowsManual, ShowsTheProgramsReportAndErrors) {
  const ErrorsShown shown = windowsManualErrors(linesOf(PAGINUM_WINDOWS_MANUAL));
  ASSERT_EQ(shown.reportLines.size(), 2u) << "the general form and an example";
  for (const std::string& line : shown.reportLines) expectTheProgramsReportLine(line);
  expectTheProgramsErrors(shown);
  EXPECT_EQ(shown.otherNumbers, std::vector<std::string>{std::string(messageFor(ErrorNumber{1}))});
}

TEST(Readme, ShowsTheProgramsReportAndErrors) {
  const ErrorsShown shown = readmeErrors(linesOf(PAGINUM_README));
  ASSERT_EQ(shown.reportLines.size(), 1u);
  expectTheProgramsReportLine(shown.reportLines.front());
  expectTheProgramsErrors(shown);
}

}  // namespace
}  // namespace paginum
