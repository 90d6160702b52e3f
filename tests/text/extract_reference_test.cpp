#include "text/extract.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace vantrel {
namespace {

char FoldAscii(char c) {
  return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

bool SameAt(const Text& text, std::size_t position, const Text& literal, bool ignoreCase) {
  if (position + literal.size() > text.size()) return false;
  for (std::size_t i = 0; i < literal.size(); ++i) {
    const char a = text[position + i];
    const char b = literal[i];
    if (ignoreCase ? FoldAscii(a) != FoldAscii(b) : a != b) return false;
  }
  return true;
}

std::size_t FindLiteral(const Text& text, std::size_t from, const Text& literal, bool ignoreCase) {
  for (std::size_t position = from; position + literal.size() <= text.size(); ++position) {
    if (SameAt(text, position, literal, ignoreCase)) return position;
  }
  return Text::npos;
}

// What ExtractAll must give for delimiters without metacharacters, worked out by plain
// search: the first start, then the first end after it, continuing behind that end.
TextArray LiteralExtractAll(const Text& text, const Text& start, const Text& end,
                            bool ignoreCase) {
  TextArray found;
  std::size_t from = 0;
  while (true) {
    const std::size_t startAt = FindLiteral(text, from, start, ignoreCase);
    if (startAt == Text::npos) break;
    const std::size_t groupAt = startAt + start.size();
    const std::size_t endAt = FindLiteral(text, groupAt, end, ignoreCase);
    if (endAt == Text::npos) break;
    found.push_back(text.substr(groupAt, endAt - groupAt));
    from = endAt + end.size();
  }
  if (found.empty()) found.push_back(Text());
  return found;
}

// Letters in both cases, bytes that look alike to a Latin-1 locale, a double-byte
// character, line breaks and NUL, none of them a regular-expression metacharacter.
Text RandomText(std::mt19937& random, std::size_t maxLength) {
  static const Text alphabet{"abAB<>/ \r\n\xC1\xE1\xD6\xD0\0", 15};
  std::uniform_int_distribution<std::size_t> length(0, maxLength);
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  Text text(length(random), ' ');
  for (char& c : text) c = alphabet[pick(random)];
  return text;
}

TEST(ExtractReferenceTest, ExtractAllWalksMatchesLikeLiteralSearch) {
  std::mt19937 random(20240611);
  std::bernoulli_distribution caseSensitive(0.25);
  for (int round = 0; round < 5000; ++round) {
    const Text text = RandomText(random, 80);
    Text start;
    while (start.empty()) start = RandomText(random, 3);
    const Text end = RandomText(random, 3);
    const bool sensitive = caseSensitive(random);

    TextArray result;
    ExtractAll(text, start, end, result, sensitive);
    ASSERT_EQ(result, LiteralExtractAll(text, start, end, !sensitive))
        << "round " << round << " text " << testing::PrintToString(text) << " start "
        << testing::PrintToString(start) << " end " << testing::PrintToString(end)
        << (sensitive ? " case-sensitive" : "");
  }
}

}  // namespace
}  // namespace vantrel
