/*
 * Checks how a Content-Disposition header is read and how a download's file name is chosen. A
 * parameterised table runs each header through ParseContentDisposition and compares the attachment
 * flag and the name. Plain tests cover FileNameFromUrl, which takes the address's last path
 * segment, and ProposedFileName, which prefers the header's name and otherwise uses the address.
 * Every expected name is UTF-8, whatever charset or raw bytes it arrived in.
 */
#include "download/content_disposition.h"

#include <gtest/gtest.h>

namespace vantrel {
namespace {

// "中文" in UTF-8 and in code page 936.
constexpr char kChineseUtf8[] = "\xE4\xB8\xAD\xE6\x96\x87";
constexpr char kChineseGbk[] = "\xD6\xD0\xCE\xC4";

struct DispositionCase {
  const char* header;
  bool attachment;
  // Stays nullopt when the header gives no usable name, as with "attachment" alone or an empty
  // header.
  std::optional<std::string> fileName;

  // Lets gtest show a failing case by its header text instead of a byte dump of the struct.
  friend void PrintTo(const DispositionCase& c, std::ostream* out) { *out << c.header; }
};

class ContentDispositionTable : public ::testing::TestWithParam<DispositionCase> {};

TEST_P(ContentDispositionTable, ReadsTypeAndName) {
  const DispositionCase& c = GetParam();
  const ContentDisposition parsed = ParseContentDisposition(c.header);
  EXPECT_EQ(parsed.attachment, c.attachment);
  EXPECT_EQ(parsed.fileName, c.fileName);
}

// The cases cover upper-case type and parameter names with spaces around "=", quoted names holding
// ";" and escaped quotes, filename* in several charsets converted to UTF-8, and which name wins
// when both are present.
INSTANTIATE_TEST_SUITE_P(
    Headers, ContentDispositionTable,
    ::testing::Values(
        DispositionCase{"attachment; filename=\"a.zip\"", true, "a.zip"},
        DispositionCase{"ATTACHMENT ; FILENAME = plain.txt", true, "plain.txt"},
        DispositionCase{"inline; filename=\"page.pdf\"", false, "page.pdf"},
        DispositionCase{"attachment", true, std::nullopt},
        DispositionCase{"", false, std::nullopt},
        DispositionCase{"attachment; filename=\"semi;colon \\\"q\\\".txt\"; size=3", true, "semi;colon \"q\".txt"},
        DispositionCase{"attachment; filename*=UTF-8''%E4%B8%AD%E6%96%87.txt", true, std::string(kChineseUtf8) + ".txt"},
        DispositionCase{"attachment; filename*=utf-8'zh-cn'%E4%B8%AD%E6%96%87.txt", true, std::string(kChineseUtf8) + ".txt"},
        DispositionCase{"attachment; filename*=GBK''%D6%D0%CE%C4.txt", true, std::string(kChineseUtf8) + ".txt"},
        DispositionCase{"attachment; filename*=gb2312''%D6%D0%CE%C4.txt", true, std::string(kChineseUtf8) + ".txt"},
        DispositionCase{"attachment; filename*=GB18030''%D6%D0%CE%C4.txt", true, std::string(kChineseUtf8) + ".txt"},
        DispositionCase{"attachment; filename*=iso-8859-1''caf%E9.txt", true, "caf\xC3\xA9.txt"},
        // filename* wins wherever it stands.
        DispositionCase{"attachment; filename=\"fallback.txt\"; filename*=UTF-8''real.txt", true, "real.txt"},
        // A filename* that cannot be read leaves filename.
        DispositionCase{"attachment; filename*=klingon''x.txt; filename=\"fallback.txt\"", true, "fallback.txt"},
        DispositionCase{"attachment; filename*=UTF-8''%D6%D0.txt; filename=\"fallback.txt\"", true, "fallback.txt"},
        DispositionCase{"attachment; filename*=no-quotes.txt; filename=\"fallback.txt\"", true, "fallback.txt"},
        // Raw bytes in filename: UTF-8 when valid, else code page 936.
        DispositionCase{"attachment; filename=\"\xE4\xB8\xAD\xE6\x96\x87.txt\"", true, std::string(kChineseUtf8) + ".txt"},
        DispositionCase{"attachment; filename=\"\xD6\xD0\xCE\xC4.txt\"", true, std::string(kChineseUtf8) + ".txt"},
        DispositionCase{"attachment; filename=../../x", true, "../../x"}));

TEST(FileNameFromUrl, TakesTheLastSegmentPercentDecoded) {
  // The query and fragment are cut off first, so the "/" inside "?x=/y" does not start a segment.
  EXPECT_EQ(FileNameFromUrl("http://h/dir/file.bin?x=/y#z"), "file.bin");
  EXPECT_EQ(FileNameFromUrl("http://h/%E4%B8%AD%E6%96%87.txt"), std::string(kChineseUtf8) + ".txt");
  EXPECT_EQ(FileNameFromUrl("http://h/%D6%D0%CE%C4.txt"), std::string(kChineseUtf8) + ".txt");
  // "%20" becomes a space, but the trailing "%2" lacks a second hex digit and is kept as written.
  EXPECT_EQ(FileNameFromUrl("http://h/a%20b%2"), "a b%2");
  EXPECT_EQ(FileNameFromUrl("http://h/dir/"), "");
  EXPECT_EQ(FileNameFromUrl("http://h"), "");
  // "%2F" is decoded only after the split, so the slashes it yields stay inside the one returned
  // name.
  EXPECT_EQ(FileNameFromUrl("http://h/..%2F..%2Fx"), "../../x");
}

TEST(ProposedFileName, PrefersTheHeaderAndFallsBackToTheAddress) {
  EXPECT_EQ(ProposedFileName("attachment; filename=\"h.txt\"", "http://h/u.txt"), "h.txt");
  EXPECT_EQ(ProposedFileName("attachment", "http://h/u.txt"), "u.txt");
  // An empty quoted name counts as no name, so the address is used.
  EXPECT_EQ(ProposedFileName("attachment; filename=\"\"", "http://h/u.txt"), "u.txt");
  // The address carries the raw code-page-936 bytes unencoded, and they are still turned into
  // UTF-8.
  EXPECT_EQ(ProposedFileName("", "http://h/" + std::string(kChineseGbk)), kChineseUtf8);
}

}  // namespace
}  // namespace vantrel
