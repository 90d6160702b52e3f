/*
 * Tests SanitizeFileName and JoinInsideFolder against a table of proposed names and their exact
 * expected forms, then checks shortening to kMaxFileNameBytes. A local checker of Windows naming
 * rules and a round trip through a real folder both run over one list of hostile names. Each of
 * those names is also tried with the ".part" and ".part.resume" suffixes, so the names derived
 * from a download's name are held to the same rules.
 */
#include "download/file_name.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace vantrel {
namespace {

// One table row: the name a server proposes and the exact name expected after sanitising.
struct NameCase {
  std::string proposed;
  std::string sanitised;

  // Makes gtest label a failing row by its proposed name alone.
  friend void PrintTo(const NameCase& c, std::ostream* out) { *out << ::testing::PrintToString(c.proposed); }
};

class SanitizeFileNameTable : public ::testing::TestWithParam<NameCase> {};

TEST_P(SanitizeFileNameTable, KeepsTheNameInsideItsFolder) {
  const NameCase& c = GetParam();
  const std::string name = SanitizeFileName(c.proposed);
  EXPECT_EQ(name, c.sanitised);
  // The raw proposed name is joined, so JoinInsideFolder must sanitise by itself and give a file
  // directly inside the folder.
  const std::filesystem::path joined = JoinInsideFolder("/downloads", c.proposed);
  EXPECT_EQ(joined.parent_path(), std::filesystem::path("/downloads"));
  // The name is UTF-8 (a narrow path on Windows would be read in the system's code page).
  EXPECT_EQ(joined.filename(), std::filesystem::path(std::u8string(c.sanitised.begin(), c.sanitised.end())));
}

// Read by its rows: separators and forbidden characters become "_", controls are dropped, leading
// dots and blanks and trailing dots and blanks are dropped, and a name left empty becomes
// "download". Device names gain a leading "_" even with an extension, while CONSOLE, COM10 and "my
// nul" stay, since only an exact device stem counts.
INSTANTIATE_TEST_SUITE_P(
    Names, SanitizeFileNameTable,
    ::testing::Values(NameCase{"report.pdf", "report.pdf"},
                      NameCase{"../../x", "_.._x"},
                      NameCase{"/etc/passwd", "_etc_passwd"},
                      NameCase{"a\\b", "a_b"},
                      NameCase{"..\\..\\windows\\x.dll", "_.._windows_x.dll"},
                      NameCase{std::string("a\x01\x1F\x7F\nb\r.txt"), "ab.txt"},
                      NameCase{std::string("x\0y", 3), "xy"},
                      NameCase{"  spaced name.txt \t", "spaced name.txt"},
                      NameCase{".", "download"},
                      NameCase{"..", "download"},
                      NameCase{" .. ", "download"},
                      NameCase{"", "download"},
                      NameCase{"\x01\x02", "download"},
                      NameCase{"/", "_"},
                      NameCase{"\xE4\xB8\xAD\xE6\x96\x87.txt", "\xE4\xB8\xAD\xE6\x96\x87.txt"},
                      // Names a browser would not save as they stand.
                      NameCase{".bashrc", "bashrc"},
                      NameCase{"..hidden", "hidden"},
                      NameCase{". .profile", "profile"},
                      NameCase{"report\xE2\x80\xAEtxt.exe", "reporttxt.exe"},
                      NameCase{"\xEF\xBB\xBF" "a\xE2\x80\x8B\xE2\x80\x8F" "b\xE2\x81\xA6" "c\xE2\x81\xA9.txt", "abc.txt"},
                      NameCase{"a\xFF\xC0\xAF.txt", "a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD.txt"},
                      NameCase{"cut\xE4\xB8", "cut\xEF\xBF\xBD"},
                      NameCase{"name.txt. . ", "name.txt"},
                      NameCase{"...", "download"},
                      NameCase{"\xE2\x80\xAE", "download"},
                      // Merely unusual names stay as they are.
                      NameCase{"\xE6\x96\x87 \xE4\xBB\xB6 v1.2.tar.gz", "\xE6\x96\x87 \xE4\xBB\xB6 v1.2.tar.gz"},
                      NameCase{"a..b.txt", "a..b.txt"},
                      // What Windows forbids in a name, on every platform.
                      NameCase{"a<b>c:d\"e|f?g*h.txt", "a_b_c_d_e_f_g_h.txt"},
                      NameCase{"report.pdf:stream", "report.pdf_stream"},
                      NameCase{"CON", "_CON"},
                      NameCase{"con.txt", "_con.txt"},
                      NameCase{"Nul .tar.gz", "_Nul .tar.gz"},
                      NameCase{"LPT9..txt", "_LPT9..txt"},
                      NameCase{"aux. . ", "_aux"},
                      NameCase{"  com1.zip", "_com1.zip"},
                      NameCase{"CONOUT$.log", "_CONOUT$.log"},
                      NameCase{"COM\xC2\xB9.txt", "_COM\xC2\xB9.txt"},
                      NameCase{"prn:", "prn_"},
                      NameCase{"CONSOLE.txt", "CONSOLE.txt"},
                      NameCase{"COM10", "COM10"},
                      NameCase{"my nul.txt", "my nul.txt"}));

// 100 three-byte sequences make 300 bytes before ".zip"; a remainder of zero after the extension
// shows the cut fell between sequences. Plain ASCII is cut to exactly the limit.
TEST(SanitizeFileName, ShortensLongNamesAtACharacterBoundaryKeepingTheExtension) {
  std::string longName;
  for (int i = 0; i < 100; ++i) longName += "\xE4\xB8\xAD";  // 300 bytes
  const std::string name = SanitizeFileName(longName + ".zip");
  EXPECT_LE(name.size(), kMaxFileNameBytes);
  EXPECT_TRUE(name.ends_with(".zip"));
  EXPECT_EQ((name.size() - 4) % 3, 0u) << "a UTF-8 sequence was cut";
  EXPECT_EQ(SanitizeFileName(std::string(300, 'a')), std::string(kMaxFileNameBytes, 'a'));
}

// The first kMaxFileNameBytes bytes end in " ."; the expected result is the bare stem, with both
// the blank and the dot gone.
TEST(SanitizeFileName, ShorteningLeavesNoTrailingDotOrBlank) {
  const std::string stem(kMaxFileNameBytes - 2, 'a');
  EXPECT_EQ(SanitizeFileName(stem + " ." + std::string(20, 'b')), stem);
}

// The result is "_nul." plus kMaxFileNameBytes - 5 x's, exactly the limit, so the added "_" counts
// toward it and is never cut away.
TEST(SanitizeFileName, ADeviceNameCutShortKeepsItsMark) {
  const std::string name = SanitizeFileName("nul." + std::string(300, 'x'));
  EXPECT_EQ(name, "_nul." + std::string(kMaxFileNameBytes - 5, 'x'));
}

// Names a server may propose, each against some rule of Windows' names.
const std::vector<std::string> kHostileNames = {
    "CON", "con.txt", "Nul .tar.gz", "aux. . ", "LPT1", "com9.x", "CONIN$", "report.", "report ", "report. .",
    "a<b>c", "x:y", "\"quoted\"", "pipe|d", "what?", "star*", "tab\tname", std::string(300, 'n') + ".bin",
    std::string(250, 'n') + " . " + std::string(30, 'e'), "\xE4\xB8\xAD\xE6\x96\x87.txt"};

// What Windows refuses or reads otherwise in a file name, if anything.
std::string WindowsRuleBroken(const std::string& name) {
  // Returns an empty string when no rule is broken; the tests expect that for each name made.
  if (name.find_first_of("<>:\"/\\|?*") != std::string::npos) return "a forbidden character";
  for (const char c : name) {
    if (static_cast<unsigned char>(c) < 0x20) return "a control character";
  }
  if (name.back() == '.' || name.back() == ' ') return "a dot or blank at the end";
  if (name.size() > 255) return "more than 255 bytes";
  // The stem is everything before the first dot, with trailing blanks trimmed and upper-cased:
  // "Nul .tar.gz" gives "NUL", a device.
  std::string stem = name.substr(0, name.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  for (char& c : stem) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const char* device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
    if (stem == device) return "a device name";
  }
  // Only a three-letter prefix with one digit matches, so "COM10" with a five-byte stem is left
  // alone.
  if (stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) && std::isdigit(stem[3])) {
    return "a device name";
  }
  return "";
}

// The suffixed names must pass too, since each is a name put on disk for the same download.
TEST(SanitizeFileName, NamesAndTheirPartialFilesKeepWindowsRules) {
  for (const std::string& proposed : kHostileNames) {
    const std::string name = SanitizeFileName(proposed);
    for (const std::string& made : {name, name + ".part", name + ".part.resume"}) {
      EXPECT_EQ(WindowsRuleBroken(made), "") << testing::PrintToString(proposed) << " as " << made;
    }
  }
}

// Each name made and found again under that very name in the folder: on Windows, a device
// name opens the device and makes no file, and a dot or blank at the end is dropped.
TEST(SanitizeFileName, TheFileSystemKeepsTheNamesAsTheyAre) {
  // A fixed folder name, cleared first so that files left by an earlier run cannot join the found
  // set.
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / "vantrel-file-names";
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  std::set<std::filesystem::path> made;
  for (const std::string& proposed : kHostileNames) {
    const std::string name = SanitizeFileName(proposed);
    for (const std::string& file : {name, name + ".part", name + ".part.resume"}) {
      // Built from a u8string so that UTF-8 names are not read in the system's narrow code page.
      const std::filesystem::path path(std::u8string(file.begin(), file.end()));
      std::ofstream(folder / path, std::ios::binary) << "x";
      made.insert(path);
    }
  }
  std::set<std::filesystem::path> found;
  // Each entry must be a regular file, and the set comparison below fails on any name the file
  // system dropped, altered or never made.
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    EXPECT_TRUE(entry.is_regular_file()) << entry.path();
    found.insert(entry.path().filename());
  }
  EXPECT_EQ(found, made);
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace vantrel
