#include "services/files/file_name.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "services/files/devices.h"
#include "services/files/host_lookup.h"
#include "services/files/line_reader.h"
#include "services/text/code_page_437.h"
#include "services/text/naming_rules.h"
#include "tests/unit/error_trap.h"

#ifndef _WIN32
#include "services/files/devices_posix.h"
#endif

namespace paginum {
namespace {

using namespace std::string_literals;

// Shaped as the open shapes names on a host with the drives C, the current one, in
// `directory`, and D, at its root: every other drive does not exist there.
std::string shaped(std::string_view name, std::string_view directory = "WORK") {
  try {
    const char drive = driveOfName(name, 'C');
    if (drive != 'C' && drive != 'D') raiseError(ErrorNumber::deviceUnavailable);
    return shapeFileName(name, drive == 'C' ? directory : "", drive);
  } catch (const RunTimeError& error) {
    return "error " + std::to_string(static_cast<int>(error.number));
  }
}

TEST(ShapeFileName, NamesAndTheirFullNames) {
  struct Case {
    std::string_view name, full;
  };
  const Case cases[] = {
      {"report.txt", "C:\\WORK\\REPORT.TXT"},
      {"C:\\LETTERS\\JAN.DOC", "C:\\LETTERS\\JAN.DOC"},
      {"c:jan.doc", "C:\\WORK\\JAN.DOC"},
      {"..\\DATA.TXT", "C:\\DATA.TXT"},
      {".\\NOTES", "C:\\WORK\\NOTES"},
      {"LONGFILENAME", "C:\\WORK\\LONGFILE.NAM"},
      {"README.TEXT", "C:\\WORK\\README.TEX"},
      {"README.TXT  ", "C:\\WORK\\README.TXT"},
      {"/usr/share/doc", "C:/USR/SHARE/DOC"},
      {"A\\.\\B\\..\\C", "C:\\WORK\\A\\C"},
      {"README.", "C:\\WORK\\README."},
      {"my file", "C:\\WORK\\MY FILE"},
      {"\x82t\x82.txt", "C:\\WORK\\\x82T\x82.TXT"},  // bytes above 0x7F stay as they are
      {"*.TXT", "C:\\WORK\\*.TXT"},                  // refused later, by the open
      {"", "C:\\WORK\\"},
      {"C:", "C:\\WORK\\"},
      {"..", "C:\\"},
      {"D:REPORT.TXT", "D:\\REPORT.TXT"},  // from the current directory of drive D
      {"d:\\x\\y.txt", "D:\\X\\Y.TXT"},
      {"d:", "D:\\"},
      // refusals
      {"LONGFILENAME.TXT", "error 64"},
      {"A.B.C", "error 64"},
      {"..\\..\\X", "error 64"},
      {"\\..", "error 64"},
      {".PROFILE", "error 64"},
      {"..X", "error 64"},
      {"...", "error 64"},
      {"A\tB", "error 64"},
      {"A;B", "error 64"},
      {"A\"B", "error 64"},
      {"A|B", "error 64"},
      {"A[1]", "error 64"},
      {"AB:X", "error 64"},  // the second character is not ":", so ":" is in a component
      {"Q:X", "error 68"},
      {"@:X", "error 68"},
      {"A:\\LETTERS\\JAN.DOC", "error 68"},  // no drive A
      {"Q:*.;", "error 68"},                 // the drive is tested first
  };
  for (const Case& c : cases) EXPECT_EQ(shaped(c.name), c.full) << "name " << c.name;
  EXPECT_EQ(shaped("report.txt", ""), "C:\\REPORT.TXT");
  EXPECT_EQ(shaped("..", ""), "error 64");
}

TEST(ShapeFileName, FullNameHoldsAtMost129Characters) {
  // "C:\" and 15 components of "ABCDEFGH" with their separators make 3 + 15 * 9 - 1 = 137.
  std::string name = "\\";
  while (name.size() < 127) name += "ABCDEFG\\";  // 1 + 15 * 8 = 121
  name.resize(121);
  EXPECT_EQ(shaped(name).size(), 2u + 121u);  // 123
  EXPECT_EQ(shaped(name + "ABCDEF").size(), 129u);
  EXPECT_EQ(shaped(name + "ABCDEFG"), "error 64");
  // Characters that are dropped store nothing, so they cannot overflow.
  EXPECT_EQ(shaped(name + "AB.CDEFGH").size(), 129u);
}

TEST(ShapeComponent, HostNamesUnderTheNamingRules) {
  struct Case {
    std::string_view host;
    std::optional<std::string> shaped;
  };
  const Case cases[] = {
      {"longfilename", "LONGFILE.NAM"}, {"readme.text", "README.TEX"},
      {"Makefile", "MAKEFILE"},         {"archive.tar.gz", std::nullopt},
      {".bashrc", std::nullopt},        {"a+b", std::nullopt},
      {"back\\slash", std::nullopt},    {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(shapeComponent(c.host), c.shaped) << "host " << c.host;
}

TEST(NamedDevices, NeedTheColonAndIgnoreCase) {
  struct Case {
    std::string_view name;
    std::optional<int> openInputError;  // none: not a named device
  };
  const Case cases[] = {
      {"KYBD:", 0},
      {"kybd:", 0},
      {"COM1:9600,N,8,1", 0},
      {"com2:", 0},
      {"SCRN:", 54},
      {"cons:", 54},
      {"LPT1:", 54},
      {"lpt3:", 54},
      {"PIPE:", 80},
      {"pipe:x", 80},
      {"LPT1", std::nullopt},
      {"KYBD", std::nullopt},
      {"COM3:", std::nullopt},
      {"NUL:", std::nullopt},
      {"KYBDX", std::nullopt},
  };
  for (const Case& c : cases) {
    std::optional<DeviceRow> row = findNamedDevice(c.name);
    EXPECT_EQ(row.has_value(), c.openInputError.has_value()) << c.name;
    if (row && c.openInputError) {
      EXPECT_EQ(row->openInputError ? static_cast<int>(*row->openInputError) : 0, *c.openInputError)
          << c.name;
    }
  }
}

TEST(SerialOptions, FieldsDefaultsAndRefusals) {
  struct Case {
    std::string_view options;
    int speed;
    char parity;
    int dataBits, stopBits;
  };
  const Case accepted[] = {
      {"", 300, 'E', 7, 1},      {"9600,N,8,1", 9600, 'N', 8, 1},        {"1200", 1200, 'E', 7, 1},
      {",o,,2", 300, 'O', 7, 2}, {" 115200 , m , 5", 115200, 'M', 5, 1},
  };
  for (const Case& c : accepted) {
    SerialSettings settings = parseSerialOptions(c.options);
    EXPECT_EQ(settings.speed, c.speed) << c.options;
    EXPECT_EQ(settings.parity, c.parity) << c.options;
    EXPECT_EQ(settings.dataBits, c.dataBits) << c.options;
    EXPECT_EQ(settings.stopBits, c.stopBits) << c.options;
  }
  for (std::string_view bad :
       {"9601", "fast", "9600,X", "9600,NN", "9600,N,9", "9600,N,8,3", "9600,N,8,1,RS", "-300"})
    EXPECT_EQ(raisedBy([&] { parseSerialOptions(bad); }), 64) << bad;
}

TEST(SerialOptions, SetOnAPosixTerminal) {
#ifdef _WIN32
  GTEST_SKIP() << "termios line settings: a POSIX host's serial ports";
#else
  termios modes{};
  applySerialSettings(modes, parseSerialOptions("9600,O,8,2"));
  EXPECT_EQ(cfgetispeed(&modes), B9600);
  EXPECT_EQ(modes.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_TRUE((modes.c_cflag & PARENB) && (modes.c_cflag & PARODD) && (modes.c_cflag & CSTOPB));
  EXPECT_FALSE(modes.c_lflag & ICANON);
#endif
}

// Entries as a host without short names of its own lists them.
std::vector<HostEntry> named(const std::vector<std::string>& names) {
  std::vector<HostEntry> entries;
  for (const std::string& name : names) entries.push_back({name, {}});
  return entries;
}

TEST(HostLookup, BestMatchAmongDirectoryEntries) {
  struct Case {
    std::string_view component;
    std::vector<std::string> entries;
    std::string match;
  };
  const Case cases[] = {
      {"README.TXT", {"ReadMe.txt"}, "ReadMe.txt"},
      {"README.TEX", {"readme.text"}, "readme.text"},
      {"LONGFILE.NAM", {"longfilename"}, "longfilename"},
      {"LONGFILE.NAM", {"longfilename", "longfile.nam"}, "longfile.nam"},  // exact first
      {"README.TEX", {"readme.texy", "readme.text"}, "readme.text"},       // byte order
      {"README.TEX", {"readme.text", "README.TEXT"}, "README.TEXT"},
      {"A.B", {"a.b.c"}, ""},  // refused names never match
      {"DATA", {"data+1", "dat"}, ""},
      {"AB  .TXT", {"ab.txt"}, "ab.txt"},  // the old directory padded names with blanks
  };
  for (const Case& c : cases)
    EXPECT_EQ(bestMatch(c.component, named(c.entries)), c.match) << "component " << c.component;
}

TEST(HostLookup, NamesInUtf8AreComparedInCodePage437) {
  std::optional<std::string> accented = utf8ToCodePage437("\xC3\xA9");  // é
  if (!accented) GTEST_SKIP() << "no code page 437 conversion yet";
  const std::string component = "R" + *accented + "SUM" + *accented + ".TXT";
  EXPECT_EQ(bestMatch(component, named({"R\xC3\xA9sum\xC3\xA9.txt"})), "R\xC3\xA9sum\xC3\xA9.txt");
  EXPECT_EQ(bestMatch("RSUM.TXT", named({"R\xC3\xA9sum\xC3\xA9.txt", "\xFF\xFE"})), "");
}

// A name with a character that code page 437 lacks, or in another encoding than UTF-8, comes
// as its bytes: it finds the entry with the same bytes, its ASCII letters in any case, and a
// name typed as bytes finds a UTF-8 entry whose bytes are the same.
TEST(HostLookup, NamesThatDoNotConvertAreFoundByTheirBytes) {
  const std::vector<HostEntry> entries = named({
      "\xE6\x97\xA5\xE6\x9C\xAC.txt",  // 日本.txt
      "\xE2\x82\xACuro.txt",           // €uro.txt
      "caf\xE9.txt",                   // Latin-1
      "Caf\xC3\xA9.txt",               // café.txt in UTF-8
      "\xE6\x97\xA5\xE6\x9C\xAC",      // a directory 日本
  });
  const struct {
    std::string component, match;
  } cases[] = {
      {"\xE6\x97\xA5\xE6\x9C\xAC.TXT", "\xE6\x97\xA5\xE6\x9C\xAC.txt"},
      {"\xE2\x82\xACURO.TXT", "\xE2\x82\xACuro.txt"},
      {"CAF\xE9.TXT", "caf\xE9.txt"},
      {"CAF\x82.TXT", "Caf\xC3\xA9.txt"},      // converted: the code page 437 form
      {"CAF\xC3\xA9.TXT", "Caf\xC3\xA9.txt"},  // as bytes, from a tail that did not convert
      {"\xE6\x97\xA5\xE6\x9C\xAC", "\xE6\x97\xA5\xE6\x9C\xAC"},
      {"\xE6\x97\xA5.TXT", ""},
      {"CAFE.TXT", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(bestMatch(c.component, entries), c.match) << "component " << c.component;
}

// Each entry's alias, given the directory's other entries; "" for one that needs none.
TEST(HostLookup, ShortAliasesOfNamesThatDoNotFitTheShortForm) {
  struct Case {
    std::vector<std::string> names;
    std::vector<std::string> aliases;
  };
  const Case cases[] = {
      {{"quarterly.txt"}, {"QUARTE~1.TXT"}},
      {{"README.TXT", "readme.txt", "ab", "A$B-C~1.X_Y"}, {"", "", "", ""}},  // they fit
      {{"CMakeLists.txt", "line-rules.md", "longfilename", "notes.text"},
       {"CMAKEL~1.TXT", "LINE-R~1.MD", "LONGFI~1", "NOTES~1.TEX"}},
      // The last dot parts the extension, leading dots go, blanks and other dots are dropped.
      {{".bashrc", "a.b.c", "my file.txt", "v1.2.3.tar.gz", ".config.d"},
       {"BASHRC~1", "AB~1.C", "MYFILE~1.TXT", "V123TA~1.GZ", "CONFIG~1.D"}},
      // Refused characters and wildcards as "_", lower case letters up, a name of dots "_".
      {{"a+b=c", "x[1];y.t,t", "what?", "*", "...", "a.txt "},
       {"A_B_C~1", "X_1__Y~1.T_T", "WHAT_~1", "_~1", "_~2", "A~1.TXT"}},
      // Code page 437 characters kept, those it lacks as "_", other bytes as they stand.
      {{"r\xC3\xA9sum\xC3\xA9 final.txt", "\xE2\x82\xAC and more.txt", "caf\xE9 noir.txt"},
       {"R\x82SUM\x82~1.TXT", "_ANDMO~1.TXT", "CAF\xE9NO~1.TXT"}},
      // Numbered in byte order of the names, whatever order the host lists them in.
      {{"quarterly.txt", "Quarterly report.txt", "quarter-2.txt"},
       {"QUARTE~3.TXT", "QUARTE~1.TXT", "QUARTE~2.TXT"}},
      // A real name, or another entry's shaped form, is never an alias: the next number is.
      {{"quarterly.txt", "QUARTE~1.TXT", "quarte~2.txts"}, {"QUARTE~3.TXT", "", "QUARTE~4.TXT"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(shortAliases(named(c.names)), c.aliases) << "first name " << c.names[0];

  // Past nine the base name gives way to the number.
  std::vector<std::string> many;
  for (int i = 0; i < 12; ++i) many.push_back("logbook-" + std::to_string(100 + i) + ".txt");
  const std::vector<std::string> aliases = shortAliases(named(many));
  EXPECT_EQ(aliases[0], "LOGBOO~1.TXT");
  EXPECT_EQ(aliases[8], "LOGBOO~9.TXT");
  EXPECT_EQ(aliases[9], "LOGBO~10.TXT");
  EXPECT_EQ(aliases[11], "LOGBO~12.TXT");

  // An entry with a short name of the host's own keeps it, and its name is taken.
  EXPECT_EQ(shortAliases({{"quarterly.txt", "QUARTE~2.TXT"}, {"quarter one.txt", {}}}),
            (std::vector<std::string>{"", "QUARTE~1.TXT"}));
  EXPECT_EQ(shortAliases({{"quarterly.txt", "QUARTE~1.TXT"}, {"quarter one.txt", {}}}),
            (std::vector<std::string>{"", "QUARTE~2.TXT"}));
}

// Directories of names made of the characters that trouble aliases: each alias is one the
// lookup takes as typed, unlike every other, and it finds its own entry.
TEST(HostLookup, EveryAliasFindsItsOwnEntry) {
  const std::string_view pieces[] = {"a",    "Q",    "7",     ".", " ",        "~",
                                     "+",    "*",    "_",     "-", "\xC3\xA9", "\xE2\x82\xAC",
                                     "\xFF", "\x01", "report"};
  std::mt19937 random(31);
  for (int directory = 0; directory < 300; ++directory) {
    std::vector<std::string> names;
    const int count = 1 + static_cast<int>(random() % 24);
    for (int k = 0; k < count; ++k) {
      std::string name;
      const int length = 1 + static_cast<int>(random() % 14);
      for (int i = 0; i < length; ++i) name += pieces[random() % std::size(pieces)];
      if (name != "." && name != ".." && std::find(names.begin(), names.end(), name) == names.end())
        names.push_back(name);
    }
    const std::vector<HostEntry> entries = named(names);
    const std::vector<std::string> aliases = shortAliases(entries);
    ASSERT_EQ(aliases.size(), entries.size());
    std::set<std::string> seen;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (aliases[i].empty()) continue;
      const std::string& alias = aliases[i];
      SCOPED_TRACE("entry \"" + entries[i].name + "\", alias " + alias);
      EXPECT_TRUE(seen.insert(alias).second);
      EXPECT_LE(alias.size(), 12u);
      EXPECT_EQ(shapeComponent(alias), alias);
      EXPECT_FALSE(hasWildcard(alias));
      EXPECT_EQ(alias.find(' '), std::string::npos);
      EXPECT_EQ(bestMatch(alias, entries), entries[i].name);
    }
  }
}

TEST(HostLookup, AliasesAreFoundAfterEveryRealName) {
  const struct {
    std::string_view component;
    std::vector<std::string> entries;
    std::string match;
  } cases[] = {
      {"QUARTE~1.TXT", {"quarterly.txt"}, "quarterly.txt"},
      {"QUARTE~1.TXT", {"quarterly.txt", "quarte~1.txt"}, "quarte~1.txt"},
      {"QUARTE~2.TXT", {"quarterly.txt", "quarte~1.txt"}, "quarterly.txt"},
      {"QUARTE~1.TX", {"quarterly.txt"}, ""},
      {"LONGFI~1", {"longfilename"}, "longfilename"},
      {"LONGFILE.NAM", {"longfilename"}, "longfilename"},  // its shaped form still serves
      {"BASHRC~1", {".bashrc", "bashrc"}, ".bashrc"},
      {"README~1.TXT", {"readme.txt"}, ""},  // a name that fits has no alias
  };
  for (const auto& c : cases)
    EXPECT_EQ(bestMatch(c.component, named(c.entries)), c.match) << "component " << c.component;
  EXPECT_EQ(bestMatch("QUARTE~2.TXT", {{"quarterly.txt", "QUARTE~2.TXT"}}), "quarterly.txt");
}

TEST(HostLookup, DeviceNamesInAnyDirectoryWithAnyExtension) {
  const struct {
    std::string_view component, device;
  } cases[] = {
#ifdef _WIN32
      {"NUL", "NUL"},
      {"NUL.TXT", "NUL"},
      {"CON", "CONIN$"},
      {"AUX", "\\\\.\\COM1"},
      {"COM4", "\\\\.\\COM4"},
      {"PRN", "\\\\.\\LPT1"},
      {"LPT3.DOC", "\\\\.\\LPT3"},
#else
      {"NUL", "/dev/null"},
      {"NUL.TXT", "/dev/null"},
      {"CON", "/dev/tty"},
      {"AUX", "/dev/ttyS0"},
      {"COM4", "/dev/ttyS3"},
      {"PRN", "/dev/lp0"},
      {"LPT3.DOC", "/dev/lp2"},
#endif
      {"NULL", ""},
      {"COM5", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(hostDeviceFor(c.component), c.device) << c.component;
}

// A scratch directory tree that the test works in, left again at the end.
class HostTree : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = std::filesystem::current_path();
    std::filesystem::path root;
    do {
      root = std::filesystem::temp_directory_path() /
             ("paginum-names-" + std::to_string(std::random_device()()));
    } while (!std::filesystem::create_directory(root));
    std::filesystem::create_directory(root / "Work");
    std::ofstream(root / "Work" / "readme.text") << "A\r\n";
    std::filesystem::current_path(root);
    // As the host spells it in its working directory.
    root_ = std::filesystem::current_path().string();
  }
  void TearDown() override {
    std::filesystem::current_path(previous_);
    std::filesystem::remove_all(root_);
  }
  // A path under the root as the host spells it, written with "/".
  std::string under(std::string relative) const {
    if (std::filesystem::path::preferred_separator == '\\')
      for (char& c : relative)
        if (c == '/') c = '\\';
    return root_ + relative;
  }
  std::string lookup(std::string_view name) {
    try {
      const char drive = driveOfName(name, hostCurrentDrive());
      HostDirectory here = hostCurrentDirectory(drive);
      HostName host = findHostName(shapeFileName(name, shapedPath(here), drive), here);
      return (host.device ? "device " : "") + host.path;
    } catch (const RunTimeError& error) {
      return "error " + std::to_string(static_cast<int>(error.number));
    }
  }
  std::string root_;
  std::filesystem::path previous_;
};

TEST_F(HostTree, ShapedNamesReachTheHostEntries) {
  EXPECT_EQ(lookup("work\\readme.tex"), under("/Work/readme.text"));
  EXPECT_EQ(lookup("WORK/README.TEX"), under("/Work/readme.text"));
  EXPECT_EQ(lookup("work\\..\\work\\.\\readme.tex"), under("/Work/readme.text"));
  EXPECT_EQ(lookup("work"), under("/Work"));
  EXPECT_EQ(lookup("work\\"), under("/Work"));
  EXPECT_EQ(lookup("work\\nul.txt"), "device "s + hostDevicePath("NUL"));
  EXPECT_EQ(lookup("work\\missing.txt"), "error 53");
  EXPECT_EQ(lookup("missing\\readme.tex"), "error 76");
  EXPECT_EQ(lookup("missing\\nul"), "error 76");  // the directory must exist
  EXPECT_EQ(lookup("work\\readme.tex\\x"), "error 76");
  EXPECT_EQ(lookup(hostCurrentDrive() + ":work\\readme.tex"s), under("/Work/readme.text"));
  EXPECT_EQ(lookup("q:work\\readme.tex"), "error 68");  // no drive Q
  std::filesystem::current_path(under("/Work"));
  EXPECT_EQ(lookup("readme.tex"), under("/Work/readme.text"));
  EXPECT_EQ(lookup("..\\work\\readme.tex"), under("/Work/readme.text"));
}

TEST_F(HostTree, LongNamesAreReachedByTheirAliases) {
  std::filesystem::create_directory(under("/Work/Quarterly reports"));
  std::ofstream(under("/Work/Quarterly reports/quarterly.txt")) << "A\r\n";
  // The alias that the host's listing gives, or the program forms: on a POSIX host the
  // program's, on Windows the volume's own short name where it keeps them.
  const auto aliasIn = [&](const std::string& directory, const std::string& name) {
    const std::vector<HostEntry> entries = listHostDirectory(under(directory));
    const std::vector<std::string> aliases = shortAliases(entries);
    for (std::size_t i = 0; i < entries.size(); ++i)
      if (entries[i].name == name)
        return entries[i].shortName.empty() ? aliases[i] : entries[i].shortName;
    return std::string();
  };
  const std::string folder = aliasIn("/Work", "Quarterly reports");
  const std::string file = aliasIn("/Work/Quarterly reports", "quarterly.txt");
#ifndef _WIN32
  EXPECT_EQ(folder, "QUARTE~1");
  EXPECT_EQ(file, "QUARTE~1.TXT");
#endif
  EXPECT_EQ(lookup("work\\" + folder + "\\" + file),
            under("/Work/Quarterly reports/quarterly.txt"));
  EXPECT_EQ(lookup("work\\" + folder), under("/Work/Quarterly reports"));
  EXPECT_EQ(lookup("work\\" + folder + "\\quarterly.txt"), "error 64");  // a second "."
  EXPECT_EQ(lookup("work\\quarte~2"), "error 53");
}

TEST_F(HostTree, WorkingDirectoriesThatTheRulesRefuseStillServe) {
  // A wildcard in the working directory is no wildcard of the name typed: the open must not
  // refuse every name relative to it.
#ifdef _WIN32
  // Windows' own names hold no wildcard.
  const std::string_view directories[] = {"/.odd+dir.v1.2", "/x+y=z"};
#else
  const std::string_view directories[] = {"/.odd+dir.v1.2", "/a*b", "/what?", "/x*y+z"};
#endif
  for (const std::string_view directory : directories) {
    const std::string odd = under(std::string(directory));
    std::filesystem::create_directory(odd);
    std::ofstream(std::filesystem::path(odd) / "notes") << "x";
    std::filesystem::current_path(odd);
    EXPECT_EQ(lookup("NOTES"), under(std::string(directory) + "/notes")) << directory;
    EXPECT_EQ(raisedBy([] { openInput("NOTES", 1); }), 0) << directory;
    closeFile(1);
  }
}

}  // namespace
}  // namespace paginum
