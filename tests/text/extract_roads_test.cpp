// Delimiters without regular-expression metacharacters take a plain search instead of
// Boost.Regex. Wrapping a delimiter in a non-capturing group "(?:...)" keeps its meaning
// and its group numbers but sends the same extraction through Boost.Regex, so both roads
// can be compared on the same input.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "text/extract.h"

namespace vantrel {
namespace {

using ::testing::ElementsAre;

Text ThroughRegex(const Text& delimiter) {
  return "(?:" + delimiter + ")";
}

// Pieces that make up texts and delimiters: letters in both cases, markup, line breaks,
// code page 936 characters (one whose second byte is the letter a, one whose second byte
// is "<"), bytes that a Latin-1 locale would fold, and nothing that a regular expression
// treats specially.
const std::vector<Text> kPieces = {"a",    "A",    "b",    "B",    "<",    ">",    "/",
                                   " ",    "=",    "\"",   "'",    "\r\n", "\n",   "\xD6\xD0",
                                   "\xB0\x61", "\xB0<", "\xC1", "\xE1", "\xA3\xBA", "li", "LI"};

Text RandomPieces(std::mt19937& random, std::size_t maxPieces) {
  std::uniform_int_distribution<std::size_t> count(0, maxPieces);
  std::uniform_int_distribution<std::size_t> pick(0, kPieces.size() - 1);
  Text text;
  for (std::size_t n = count(random); n > 0; --n) text += kPieces[pick(random)];
  return text;
}

// A delimiter: often a stretch of the text with some letters' case flipped, so that it
// matches; sometimes random pieces; sometimes empty.
Text RandomDelimiter(std::mt19937& random, const Text& text) {
  std::uniform_int_distribution<int> kind(0, 9);
  const int chosen = kind(random);
  if (chosen == 0) return Text();
  if (chosen <= 3 || text.empty()) return RandomPieces(random, 3);
  std::uniform_int_distribution<std::size_t> from(0, text.size() - 1);
  std::uniform_int_distribution<std::size_t> length(1, 4);
  Text delimiter = text.substr(from(random), length(random));
  std::bernoulli_distribution flip(0.3);
  for (char& c : delimiter) {
    if (((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) && flip(random)) c ^= 0x20;
  }
  return delimiter;
}

TEST(ExtractRoadsTest, PlainSearchFindsWhatBoostRegexFinds) {
  std::mt19937 random(20261213);
  std::bernoulli_distribution coin(0.5);
  for (int round = 0; round < 25'000; ++round) {
    Text text = RandomPieces(random, 24);
    const Text start = RandomDelimiter(random, text);
    const Text end = RandomDelimiter(random, text);
    // Matches at the very ends of the text.
    if (coin(random)) text = start + text;
    if (coin(random)) text += end;
    const bool caseSensitive = coin(random);
    const auto context = [&] {
      return "round " + std::to_string(round) + " text " + testing::PrintToString(text) + " start " +
             testing::PrintToString(start) + " end " + testing::PrintToString(end) +
             (caseSensitive ? " case-sensitive" : "");
    };

    TextArray plain{"kept"};
    TextArray regex{"kept"};
    ExtractAll(text, start, end, plain, caseSensitive);
    ExtractAll(text, ThroughRegex(start), ThroughRegex(end), regex, caseSensitive);
    ASSERT_EQ(plain, regex) << context();

    const int occurrence = static_cast<int>(round % 4);
    ASSERT_EQ(ExtractFirst(text, start, end, occurrence),
              ExtractFirst(text, ThroughRegex(start), ThroughRegex(end), occurrence))
        << context() << " occurrence " << occurrence;
  }
}

TEST(ExtractRoadsTest, DelimitersWithMetacharactersStayRegularExpressions) {
  EXPECT_EQ(ExtractFirst("<td>fileXgif\" width=16 />a.rar</a></td>", "file.gif\" width=16 />", "</a></td>"),
            "a.rar");
  EXPECT_EQ(ExtractFirst("a x+y z", "x+", " "), "+y");  // "x+" is one or more x
  EXPECT_EQ(ExtractFirst("a x+y z", "\\+", " "), "y");
}

// About 2 MB holding 20,000 start delimiters and no end delimiter after the first two
// items: Boost.Regex gives up (its limit on matching work) in the search after the second
// match, and the plain search finds no end after the third start. Both keep the two
// matches before.
TEST(ExtractRoadsTest, WhereBoostGivesUpBothRoadsKeepTheMatchesBefore) {
  Text text = "<li>a</li><li>b</li>";
  const Text filler(100, 'x');
  for (int i = 0; i < 20'000; ++i) text += "<li>" + filler;
  TextArray plain, regex;
  ExtractAll(text, "<li>", "</li>", plain);
  ExtractAll(text, ThroughRegex("<li>"), ThroughRegex("</li>"), regex);
  EXPECT_THAT(plain, ElementsAre("a", "b"));
  EXPECT_EQ(regex, plain);
}

}  // namespace
}  // namespace vantrel
