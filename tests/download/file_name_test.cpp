#include "download/file_name.h"

#include <gtest/gtest.h>

namespace vantrel {
namespace {

struct NameCase {
  std::string proposed;
  std::string sanitised;

  friend void PrintTo(const NameCase& c, std::ostream* out) { *out << ::testing::PrintToString(c.proposed); }
};

class SanitizeFileNameTable : public ::testing::TestWithParam<NameCase> {};

TEST_P(SanitizeFileNameTable, KeepsTheNameInsideItsFolder) {
  const NameCase& c = GetParam();
  const std::string name = SanitizeFileName(c.proposed);
  EXPECT_EQ(name, c.sanitised);
  const std::filesystem::path joined = JoinInsideFolder("/downloads", c.proposed);
  EXPECT_EQ(joined.parent_path(), std::filesystem::path("/downloads"));
  // The name is UTF-8 (a narrow path on Windows would be read in the system's code page).
  EXPECT_EQ(joined.filename(), std::filesystem::path(std::u8string(c.sanitised.begin(), c.sanitised.end())));
}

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
                      NameCase{"a..b.txt", "a..b.txt"}));

TEST(SanitizeFileName, ShortensLongNamesAtACharacterBoundaryKeepingTheExtension) {
  std::string longName;
  for (int i = 0; i < 100; ++i) longName += "\xE4\xB8\xAD";  // 300 bytes
  const std::string name = SanitizeFileName(longName + ".zip");
  EXPECT_LE(name.size(), kMaxFileNameBytes);
  EXPECT_TRUE(name.ends_with(".zip"));
  EXPECT_EQ((name.size() - 4) % 3, 0u) << "a UTF-8 sequence was cut";
  EXPECT_EQ(SanitizeFileName(std::string(300, 'a')), std::string(kMaxFileNameBytes, 'a'));
}

TEST(SanitizeFileName, ShorteningLeavesNoTrailingDotOrBlank) {
  const std::string stem(kMaxFileNameBytes - 2, 'a');
  EXPECT_EQ(SanitizeFileName(stem + " ." + std::string(20, 'b')), stem);
}

}  // namespace
}  // namespace vantrel
