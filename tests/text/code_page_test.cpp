#include "text/code_page.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel {
namespace {

struct Utf8ToAnsiCase {
  const char* name;
  std::string utf8;
  Text ansi;
};

// Names the case in test names and failure messages.
void PrintTo(const Utf8ToAnsiCase& c, std::ostream* os) {
  *os << c.name;
}

class Utf8ToAnsiTest : public ::testing::TestWithParam<Utf8ToAnsiCase> {};

TEST_P(Utf8ToAnsiTest, ConvertsToCodePage936) {
  EXPECT_EQ(Utf8ToAnsi(GetParam().utf8), GetParam().ansi);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8ToAnsiTest,
    ::testing::Values(
        Utf8ToAnsiCase{"Chinese", "\xE4\xB8\xAD\xE6\x96\x87", "\xD6\xD0\xCE\xC4"},
        Utf8ToAnsiCase{"AsciiUnchanged", "Size: 12 MB <b>\r\n\t~", "Size: 12 MB <b>\r\n\t~"},
        Utf8ToAnsiCase{"Empty", "", ""},
        Utf8ToAnsiCase{"EuroIsByte80", "\xE2\x82\xAC", "\x80"},
        Utf8ToAnsiCase{"FullWidthColon", "\xEF\xBC\x9A", "\xA3\xBA"},
        // An emoji is a surrogate pair in UTF-16 but one character: one "?".
        Utf8ToAnsiCase{"EmojiIsOneQuestionMark", "a\xF0\x9F\x98\x80z", "a?z"},
        // Characters that render as nothing are still characters the code page lacks.
        Utf8ToAnsiCase{"ByteOrderMarkIsAQuestionMark", "\xEF\xBB\xBF" "a", "?a"},
        Utf8ToAnsiCase{"ZeroWidthSpaceIsAQuestionMark", "a\xE2\x80\x8B" "b", "a?b"},
        Utf8ToAnsiCase{"VariationSelectorIsAQuestionMark", "a\xEF\xB8\x8F" "b", "a?b"},
        Utf8ToAnsiCase{"UnrepresentableBmpCharacter", "a\xE0\xB8\x81z", "a?z"},
        Utf8ToAnsiCase{"InvalidByteReplacedRestKept", "\xE4\xB8\xAD\xFF\xE6\x96\x87",
                       "\xD6\xD0?\xCE\xC4"},
        Utf8ToAnsiCase{"TruncatedSequenceReplacedRestKept", "a\xE4\xB8z", "a?z"},
        Utf8ToAnsiCase{"LoneContinuationBytesReplaced", "a\x80\x80z", "a??z"},
        Utf8ToAnsiCase{"StopsAtFirstNul", std::string("ab\0cd", 5), "ab"}),
    [](const auto& info) { return info.param.name; });

TEST(Utf8ToAnsiTest, InvalidInputThroughoutStillFits) {
  // Every byte invalid: each becomes its own replacement, nothing is cut.
  const std::string invalid(100000, '\xFF');
  EXPECT_EQ(Utf8ToAnsi(invalid), Text(100000, '?'));
}

TEST(ToWideTest, DecodesUtf8UnlessTold) {
  EXPECT_EQ(ToWide("\xE4\xB8\xAD"), u"\u4E2D");
  EXPECT_EQ(ToWide("\xF0\x9F\x98\x80"), u"\U0001F600");
  EXPECT_EQ(ToWide("a\xFFz"), u"a\uFFFDz");
  EXPECT_EQ(ToWide("\xD6\xD0", kGbkCodePage), u"\u4E2D");
  EXPECT_EQ(ToWide("\xD6\xD0", kAnsiCodePage), u"\u4E2D");
  EXPECT_EQ(ToWide(""), u"");
}

TEST(ToNarrowTest, EncodesCodePage936UnlessTold) {
  EXPECT_EQ(ToNarrow(u"\u4E2D\u20AC"), "\xD6\xD0\x80");
  EXPECT_EQ(ToNarrow(u"\u4E2D", kUtf8CodePage), "\xE4\xB8\xAD");
  EXPECT_EQ(ToNarrow(u"\U0001F600", kUtf8CodePage), "\xF0\x9F\x98\x80");
  EXPECT_EQ(ToNarrow(WideBuffer(u"ab\0cd", 5)), "ab");
  EXPECT_EQ(ToNarrow(u""), "");
}

TEST(ToNarrowTest, LoneSurrogateBecomesOneQuestionMark) {
  const WideBuffer lone{u'a', char16_t(0xD83D), u'z'};
  EXPECT_EQ(ToNarrow(lone), "a?z");
}

TEST(WindowConversionTest, ChineseTravelsBothWays) {
  const Text gbk = "\xD6\xD0\xCE\xC4 abc";
  EXPECT_EQ(GbkToUtf8(gbk), "\xE4\xB8\xAD\xE6\x96\x87 abc");
  EXPECT_EQ(GbkToUtf16(gbk), u"\u4E2D\u6587 abc");
  EXPECT_EQ(Utf8ToGbk("\xE4\xB8\xAD\xE6\x96\x87 abc"), gbk);
  EXPECT_EQ(Utf16ToGbk(u"\u4E2D\u6587 abc"), gbk);
}

// Every single byte of the ASCII range and the euro byte, then every two-byte code:
// lead 0x81..0xFE, trail 0x40..0xFE without 0x7F.
std::vector<Text> CodePage936Characters() {
  std::vector<Text> characters;
  for (int byte = 0x01; byte <= 0x80; ++byte) characters.push_back(Text(1, char(byte)));
  for (int lead = 0x81; lead <= 0xFE; ++lead) {
    for (int trail = 0x40; trail <= 0xFE; ++trail) {
      if (trail != 0x7F) characters.push_back(Text{char(lead), char(trail)});
    }
  }
  return characters;
}

// The same cases on every platform: ICU's converters on Linux, Windows' own on Windows,
// where the results must not depend on the system's code page either. Where Windows' own
// converters would give something else, the case says what; the Windows side replaces
// those inputs itself, as the ICU side does.
struct DecodeCase {
  const char* name;
  std::string bytes;
  std::optional<unsigned> codePage;
  WideBuffer wide;
};

void PrintTo(const DecodeCase& c, std::ostream* os) {
  *os << c.name;
}

class DecodeTable : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeTable, SameOnEveryPlatform) {
  EXPECT_EQ(ToWide(GetParam().bytes, GetParam().codePage), GetParam().wide);
}

const char16_t kBad = 0xFFFD;

INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeTable,
    ::testing::Values(
        DecodeCase{"Ascii", "Size: 12 MB\r\n", std::nullopt, u"Size: 12 MB\r\n"},
        DecodeCase{"Chinese", "\xE4\xB8\xAD\xE6\x96\x87", std::nullopt, u"\u4E2D\u6587"},
        DecodeCase{"AstralIsAPair", "a\xF0\x9F\x98\x80", std::nullopt, u"a\U0001F600"},
        DecodeCase{"StopsAtNul", std::string("a\0b", 3), kUtf8CodePage, u"a"},
        // One U+FFFD for each maximal part of a sequence that could begin one: Wine's own
        // converter takes the lead byte and the continuation bytes after it as one part.
        DecodeCase{"EncodedSurrogate", "\xED\xA0\x80", std::nullopt, {kBad, kBad, kBad}},
        DecodeCase{"Overlong", "\xE0\x80\xAF" "a\xC0\xAF", std::nullopt, {kBad, kBad, kBad, u'a', kBad, kBad}},
        DecodeCase{"AboveTheLastCharacter", "\xF4\x90\x80\x80", std::nullopt, {kBad, kBad, kBad, kBad}},
        DecodeCase{"CutSequenceBeforeAscii", "\xE4\xB8z", std::nullopt, {kBad, u'z'}},
        // Wine's own converter swallows what a cut sequence at the very end lacks, ASCII too.
        DecodeCase{"CutSequenceAtTheEnd", "\xE0\x41", std::nullopt, {kBad, u'A'}},
        DecodeCase{"CutFourByteSequenceAtTheEnd", "a\xF0\x9F\x98", std::nullopt, {u'a', kBad}},
        DecodeCase{"StrayBytes", "\x80\xBF\xFE\xFF", std::nullopt, {kBad, kBad, kBad, kBad}},
        DecodeCase{"ChineseFrom936", "\xD6\xD0\xCE\xC4", kGbkCodePage, u"\u4E2D\u6587"},
        DecodeCase{"EuroIsByte80", "\x80", kGbkCodePage, u"\u20AC"},
        DecodeCase{"ByteFFIsPrivateUse", "\xFF", kGbkCodePage, u"\uF8F5"},
        DecodeCase{"CodePage0Is936", "\xD6\xD0\x80", kAnsiCodePage, u"\u4E2D\u20AC"},
        // GB18030's own codes are not code page 936's: A8BC is a private-use character here,
        // and a four-byte code is a lead byte without a trail, then ASCII.
        DecodeCase{"Gb18030TwoByteCode", "\xA8\xBC", kGbkCodePage, u"\uE7C7"},
        DecodeCase{"Gb18030FourByteCode", "\x81\x30\x81\x30", kGbkCodePage, {kBad, u'0', kBad, u'0'}},
        // A lead byte without its trail is one U+FFFD and the next byte stays itself:
        // Windows' own converter gives "?" for the two together.
        DecodeCase{"LeadByteBeforeAscii", "\x81z\x81" "0", kGbkCodePage, {u'\u4E83', kBad, u'0'}},
        DecodeCase{"LeadByteBeforeDel", "\xA1\x7F", kGbkCodePage, {kBad, u'\x7F'}},
        DecodeCase{"LeadByteBeforeFF", "\x81\xFF", kGbkCodePage, {kBad, u'\uF8F5'}},
        DecodeCase{"LeadByteAtTheEnd", "a\x81", kGbkCodePage, {u'a', kBad}},
        DecodeCase{"StopsAtNulIn936", std::string("\xD6\xD0\0\xCE\xC4", 5), kGbkCodePage, u"\u4E2D"}),
    [](const auto& info) { return info.param.name; });

struct EncodeCase {
  const char* name;
  WideBuffer wide;
  std::optional<unsigned> codePage;
  Text bytes;
};

void PrintTo(const EncodeCase& c, std::ostream* os) {
  *os << c.name;
}

class EncodeTable : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(EncodeTable, SameOnEveryPlatform) {
  EXPECT_EQ(ToNarrow(GetParam().wide, GetParam().codePage), GetParam().bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EncodeTable,
    ::testing::Values(
        EncodeCase{"Ascii", u"<a href=\"x\">", std::nullopt, "<a href=\"x\">"},
        EncodeCase{"ChineseAndEuro", u"\u4E2D\u6587\u20AC", std::nullopt, "\xD6\xD0\xCE\xC4\x80"},
        EncodeCase{"PrivateUseOf936", u"\uE7C7\uF8F5", kGbkCodePage, "\xA8\xBC\xFF"},
        EncodeCase{"Unmappable", u"a\u0E01\u20ADz", kGbkCodePage, "a??z"},
        EncodeCase{"Gb18030OnlyCharacters", u"\u1E3F\u9FA6", kGbkCodePage, "??"},
        EncodeCase{"InvisibleCharacters", u"\uFEFF\u200B\uFE0F", kGbkCodePage, "???"},
        // Windows' own converter writes a similar character where it has one (best fit):
        // "2", "|", "a" and the codes of "à" and "μ".
        EncodeCase{"NoBestFit", u"\u00B2\u00A6\u00AA\u00C0\u00B5", kGbkCodePage, "?????"},
        // Windows' own converter replaces each of the pair's units: "??".
        EncodeCase{"AstralIsOneQuestionMark", u"a\U0001F600z", kGbkCodePage, "a?z"},
        EncodeCase{"AstralInUtf8", u"\U0001F600", kUtf8CodePage, "\xF0\x9F\x98\x80"},
        EncodeCase{"LoneSurrogatesIn936", WideBuffer{u'a', char16_t(0xDE00), char16_t(0xD83D)}, kGbkCodePage, "a??"},
        // Windows' own converter writes U+FFFD into UTF-8 for an unpaired surrogate.
        EncodeCase{"LoneSurrogatesInUtf8", WideBuffer{char16_t(0xD83D), u'a', char16_t(0xDE00)}, kUtf8CodePage, "?a?"},
        EncodeCase{"StopsAtNul", WideBuffer(u"\u4E2D\0b", 3), kGbkCodePage, "\xD6\xD0"}),
    [](const auto& info) { return info.param.name; });

// FNV-1a, for a whole table in one value.
std::uint64_t Fingerprint(std::string_view bytes) {
  std::uint64_t hash = 14695981039346656037u;
  for (const char byte : bytes) hash = (hash ^ static_cast<unsigned char>(byte)) * 1099511628211u;
  return hash;
}

TEST(CodePage936TableTest, SameOnEveryPlatform) {
  // Every character of the plane encoded, and every code of the code page decoded: the
  // values were taken from ICU's table and hold for Windows' own.
  WideBuffer plane;
  for (char32_t c = 1; c <= 0xFFFF; ++c) {
    if (c < 0xD800 || c > 0xDFFF) plane.push_back(static_cast<char16_t>(c));
  }
  EXPECT_EQ(Fingerprint(ToNarrow(plane, kGbkCodePage)), 17423448837617096852u);
  Text codes;
  for (const Text& character : CodePage936Characters()) codes += character;
  const WideBuffer decoded = ToWide(codes, kGbkCodePage);
  EXPECT_EQ(Fingerprint({reinterpret_cast<const char*>(decoded.data()), decoded.size() * 2}), 1614503810949182317u);
}

// Utf8ToAnsi converts ASCII and well-formed characters itself and leaves the rest to the
// converter; it must give exactly what the conversion through UTF-16 gives.
Text ThroughUtf16(const std::string& utf8) {
  return ToNarrow(ToWide(utf8), kGbkCodePage);
}

TEST(Utf8ToAnsiRoadsTest, EveryBmpCharacterAsThroughUtf16) {
  std::string all;
  for (char32_t c = 0x80; c <= 0xFFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    all += c < 0x800 ? std::string{char(0xC0 | c >> 6), char(0x80 | (c & 0x3F))}
                     : std::string{char(0xE0 | c >> 12), char(0x80 | ((c >> 6) & 0x3F)), char(0x80 | (c & 0x3F))};
    all += 'x';  // also each character alone between ASCII bytes
  }
  EXPECT_EQ(Utf8ToAnsi(all), ThroughUtf16(all));
}

TEST(Utf8ToAnsiRoadsTest, MixedAndMalformedInputAsThroughUtf16) {
  // ASCII runs of every length around the eight-byte steps, characters of each length,
  // unmappable and default-ignorable ones, encoded surrogates, overlong forms, cut and
  // stray sequences, bytes that never occur in UTF-8.
  const std::vector<std::string> pieces = {
      "a", "<div>", "0123456789abcdef", "\r\n", "\xC3\xA9", "\xE4\xB8\xAD", "\xEF\xBC\x9A", "\xE2\x82\xAC",
      "\xF0\x9F\x98\x80", "\xE0\xB8\x81", "\xEF\xBB\xBF", "\xED\xA0\x80", "\xC0\xAF", "\xE0\x80\xAF",
      "\xE4\xB8", "\xF0\x9F", "\x80", "\xBF", "\xFF", "\xFE", "\xC2", "\xF4\x90\x80\x80"};
  std::mt19937 random(936);
  std::uniform_int_distribution<std::size_t> count(0, 30);
  std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
  for (int round = 0; round < 20'000; ++round) {
    std::string utf8;
    for (std::size_t n = count(random); n > 0; --n) utf8 += pieces[pick(random)];
    ASSERT_EQ(Utf8ToAnsi(utf8), ThroughUtf16(utf8)) << testing::PrintToString(utf8);
  }
}

TEST(RoundTripTest, EveryCodePage936CharacterSurvivesUtf8AndUtf16) {
  // The table maps every one of these codes (the user-defined areas to the private use
  // area), so none decodes to U+FFFD and none is skipped.
  for (const Text& character : CodePage936Characters()) {
    const std::u16string wide = GbkToUtf16(character);
    ASSERT_EQ(wide.size(), 1u) << testing::PrintToString(character);
    ASSERT_NE(wide[0], u'\uFFFD') << testing::PrintToString(character);
    EXPECT_EQ(Utf16ToGbk(wide), character) << testing::PrintToString(character);
    EXPECT_EQ(Utf8ToGbk(GbkToUtf8(character)), character) << testing::PrintToString(character);
  }
}

}  // namespace
}  // namespace vantrel
