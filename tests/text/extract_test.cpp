#include "text/extract.h"

#include <boost/regex.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>

#include <locale>
#include <string>

namespace vantrel {
namespace {

using ::testing::ElementsAre;

struct ExtractFirstCase {
  const char* name;
  Text text;
  Text start;
  Text end;
  int occurrence;
  Text expected;
};

// Names the case in test names and failure messages.
void PrintTo(const ExtractFirstCase& c, std::ostream* os) {
  *os << c.name;
}

class ExtractFirstTest : public ::testing::TestWithParam<ExtractFirstCase> {};

TEST_P(ExtractFirstTest, GivesGroupOfThatMatch) {
  const ExtractFirstCase& c = GetParam();
  EXPECT_EQ(ExtractFirst(c.text, c.start, c.end, c.occurrence), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExtractFirstTest,
    ::testing::Values(
        ExtractFirstCase{"LetterCaseIgnored", "a<B>x</b>y", "<b>", "</B>", 0, "x"},
        ExtractFirstCase{"GroupSpansLineBreak", "<div>one\r\ntwo</div>", "<div>", "</div>", 0,
                         "one\r\ntwo"},
        ExtractFirstCase{"FirstStartThenFirstEnd", "<i>1<i>2</i>3</i>", "<i>", "</i>", 0,
                         "1<i>2"},
        ExtractFirstCase{"FullStopMatchesAnyByte", "<td>fileXgif\" width=16 />a.rar</a></td>",
                         "file.gif\" width=16 />", "</a></td>", 0, "a.rar"},
        ExtractFirstCase{"PatternThatDoesNotCompile", "(a</b>", "(", "</b>", 0, ""},
        ExtractFirstCase{"EmptyGroupOfFirstMatch", "<b></b><b>2</b>", "<b>", "</b>", 0, ""},
        ExtractFirstCase{"EmptyText", "", "", "", 0, ""},
        ExtractFirstCase{"NoEndDelimiter", "<b>x", "<b>", "</b>", 0, ""},
        ExtractFirstCase{"FullStopMatchesNul", Text("<b>a\0b</b>", 10), "<b>", "</b>", 0,
                         Text("a\0b", 3)},
        ExtractFirstCase{"OccurrenceOneIsFirst", "<b>1</b><b>2</b>", "<b>", "</b>", 1, "1"},
        ExtractFirstCase{"SecondOccurrence", "<b>1</b><b>2</b>", "<b>", "</b>", 2, "2"},
        ExtractFirstCase{"OccurrencePastLastMatch", "<b>1</b><b>2</b>", "<b>", "</b>", 3, ""},
        ExtractFirstCase{"NegativeOccurrence", "<b>1</b><b>2</b>", "<b>", "</b>", -1, ""},
        // Bytes from 0x80 up are not letters: 0xC1 and 0xE1 stay apart.
        ExtractFirstCase{"HighBytesNotFolded", "<\xE1>v</\xE1>", "<\xC1>", "</\xC1>", 0, ""},
        // Matching is byte-wise: a delimiter may take the second byte of one character of
        // code page 936 (D6 D0) and the first byte of the next (CE C4).
        ExtractFirstCase{"DelimiterStraddlesTwoCharacters", "\xD6\xD0\xCE\xC4v;", "\xD0\xCE",
                         ";", 0, "\xC4v"},
        // The second byte 0x61 of B0 61 compares like the letter a.
        ExtractFirstCase{"SecondByteFoldsLikeLetter", "\xB0\x61x;", "A", ";", 0, "x"}),
    [](const auto& info) { return info.param.name; });

struct ExtractAllCase {
  const char* name;
  Text text;
  Text start;
  Text end;
  TextArray before;
  bool caseSensitive;
  TextArray expected;
};

// Names the case in test names and failure messages.
void PrintTo(const ExtractAllCase& c, std::ostream* os) {
  *os << c.name;
}

class ExtractAllTest : public ::testing::TestWithParam<ExtractAllCase> {};

TEST_P(ExtractAllTest, FillsArray) {
  const ExtractAllCase& c = GetParam();
  TextArray result = c.before;
  ExtractAll(c.text, c.start, c.end, result, c.caseSensitive);
  EXPECT_EQ(result, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExtractAllTest,
    ::testing::Values(
        ExtractAllCase{"EveryMatchInOrder", "<li>a</li><li>b</li>", "<li>", "</li>", {}, false,
                       {"a", "b"}},
        ExtractAllCase{"AppendsBehindWhatWasThere", "<li>a</li><li>b</li>", "<li>", "</li>",
                       {"x"}, false, {"x", "a", "b"}},
        ExtractAllCase{"NoMatchLeavesOneEmptyText", "<li>a", "<li>", "</li>", {"x", "y"},
                       false, {""}},
        ExtractAllCase{"NoMatchIntoEmptyArray", "<li>a", "<li>", "</li>", {}, false, {""}},
        ExtractAllCase{"EmptyText", "", "<li>", "</li>", {"x"}, false, {""}},
        ExtractAllCase{"PatternThatDoesNotCompile", "(a</b>", "(", "</b>", {"x"}, false, {""}},
        // A pattern on which the regular-expression parser would never return.
        ExtractAllCase{"PatternThatHangsTheParser", "abbbc", "a", "b++(?#x)c", {"x"}, false, {""}},
        ExtractAllCase{"HangAfterEscapedBackslash", "a\\c", "a", "\\\\++(?#x)c", {"x"}, false, {""}},
        ExtractAllCase{"HangAfterBlankInExtendedMode", "abbc", "(?x)a", "b++ (?#x)c", {"x"}, false, {""}},
        ExtractAllCase{"HangAfterNonGreedyPossessive", "abbc", "a", "b+?+(?#x)(?#y)c", {"x"}, false, {""}},
        // A "[" in a group's name, or in a reference to it, opens no set.
        ExtractAllCase{"HangAfterNamedGroupWithABracket", "abbc", "(?<a[>a)", "b++(?#x)c", {"x"}, false, {""}},
        ExtractAllCase{"HangAfterQuotedGroupName", "abbc", "(?'a['a)", "b++(?#x)c", {"x"}, false, {""}},
        ExtractAllCase{"HangAfterNamedBackReference", "aabbc", "(?<a[>a)\\k<a[>", "b++(?#x)c", {"x"}, false, {""}},
        ExtractAllCase{"HangAfterGroupCall", "aabbc", "(?<a[>a)(?&a[)", "b++(?#x)c", {"x"}, false, {""}},
        // Shapes the parser compiles at once: a repeated escaped character, and a comment
        // followed by a group or by the end.
        ExtractAllCase{"RepeatedEscapedQuestionMark", "a??xb", "a\\?+(?#x)", "b", {}, false, {"x"}},
        ExtractAllCase{"RepeatedEscapedPlus", "a++xb", "a\\++(?#x)", "b", {}, false, {"x"}},
        ExtractAllCase{"RepeatedEscapedBrace", "a}}xb", "a\\}+(?#x)", "b", {}, false, {"x"}},
        ExtractAllCase{"PossessiveThenCommentThenGroup", "abbxc", "ab++(?#x)", "c", {}, false, {"x"}},
        ExtractAllCase{"LookalikeInsideAClass", "a?+(#xc", "a[?+(?#]+", "c", {}, false, {"x"}},
        ExtractAllCase{"LetterCaseIgnoredByDefault", "<LI>a</LI><li>b</li>", "<li>", "</li>",
                       {}, false, {"a", "b"}},
        ExtractAllCase{"LetterCaseSignificantWhenAsked", "<LI>a</LI><li>b</li>", "<li>",
                       "</li>", {}, true, {"b"}},
        // The empty whole match at the first byte ends the search.
        ExtractAllCase{"BothDelimitersEmpty", "abc", "", "", {"x"}, false, {"x", ""}},
        // Each search takes its starting point as the beginning of the text.
        ExtractAllCase{"EachSearchStartsAText", "<a><b>", "^<", ">", {}, false, {"a", "b"}},
        // Empty matches away from the first byte move the search on by one byte.
        ExtractAllCase{"EmptyMatchesAwayFromStart", "abab", "(?=b)", "", {}, false, {"", ""}},
        ExtractAllCase{"EmptyMatchAtEnd", "ab", "$", "", {"x"}, false, {"x", ""}},
        // A delimiter with an alternation: when "b" matches alone, "(.*?)" takes no part.
        ExtractAllCase{"GroupThatTookNoPart", "bcxd", "b|c", "d", {}, false, {"", "x"}},
        // Groups are counted over the whole pattern, so a delimiter's own group is group 1.
        ExtractAllCase{"DelimiterGroupIsGroupOne", "bcxd", "(b)|c", "d", {}, false, {"b", ""}}),
    [](const auto& info) { return info.param.name; });

// A ctype that folds 0xC1 and 0xE1 like letters, as a Latin-1 locale would.
class LatinFoldingCtype : public std::ctype<char> {
 protected:
  char do_tolower(char c) const override { return c == '\xC1' ? '\xE1' : std::ctype<char>::do_tolower(c); }
  const char* do_tolower(char* low, const char* high) const override {
    for (; low != high; ++low) *low = do_tolower(*low);
    return high;
  }
  char do_toupper(char c) const override { return c == '\xE1' ? '\xC1' : std::ctype<char>::do_toupper(c); }
  const char* do_toupper(char* low, const char* high) const override {
    for (; low != high; ++low) *low = do_toupper(*low);
    return high;
  }
};

class GlobalLocaleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = std::locale::global(std::locale(std::locale::classic(), new LatinFoldingCtype));
  }
  void TearDown() override { std::locale::global(previous_); }

 private:
  std::locale previous_;
};

TEST_F(GlobalLocaleTest, CaseFoldingStaysAscii) {
  const Text text = "<\xE1>v</\xE1><b>w</b>";
  // The installed locale does reach an expression that is not pinned to the classic one.
  EXPECT_TRUE(boost::regex_search(text, boost::regex("<\xC1>", boost::regex::perl | boost::regex::icase)));

  EXPECT_EQ(ExtractFirst(text, "<\xC1>", "</\xC1>"), "");
  EXPECT_EQ(ExtractFirst(text, "<B>", "</B>"), "w");
}

TEST(ExtractAdversarialTest, ManyStartsWithoutEndReturnTheMatchesBefore) {
  // About 2 MB holding 20,000 start delimiters and no end delimiter after the first two
  // items.
  Text text = "<li>a</li><li>b</li>";
  const Text filler(100, 'x');
  for (int i = 0; i < 20'000; ++i) text += "<li>" + filler;
  TextArray result;
  ExtractAll(text, "<li>", "</li>", result);
  EXPECT_THAT(result, ElementsAre("a", "b"));
}

}  // namespace
}  // namespace vantrel
