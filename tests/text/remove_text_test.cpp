#include "text/remove_text.h"

#include <gtest/gtest.h>

#include <ostream>
#include <random>

#include "tests/support/remove_by_walking.h"

namespace vantrel {
namespace {

struct RemoveTextCase {
  const char* name;
  Text text;
  Text needle;
  Text expected;
};

// Names the case in test names and failure messages.
void PrintTo(const RemoveTextCase& c, std::ostream* os) {
  *os << c.name;
}

class RemoveTextTest : public ::testing::TestWithParam<RemoveTextCase> {};

TEST_P(RemoveTextTest, RemovesEveryOccurrence) {
  const RemoveTextCase& c = GetParam();
  EXPECT_EQ(RemoveText(c.text, c.needle), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RemoveTextTest,
    ::testing::Values(
        RemoveTextCase{"BoldMarks", "a<B>b</B>c<B>d", "<B>", "ab</B>cd"},
        RemoveTextCase{"LetterCaseSignificant", "<b>x<B>", "<B>", "<b>x"},
        RemoveTextCase{"NoOverlap", "aaaaa", "aa", "a"},
        RemoveTextCase{"NothingLeft", "<B><B>", "<B>", ""},
        RemoveTextCase{"EmptyText", "", "<B>", ""},
        RemoveTextCase{"EmptyNeedle", "abc", "", "abc"},
        RemoveTextCase{"TwoSpacesNotOne", "\"><a href=\"/s?q=x", "\"><a  href=\"/s?q=",
                       "\"><a href=\"/s?q=x"},
        RemoveTextCase{"NeedleAfterChinese", "\xD6\xD0<B>\xCE\xC4", "<B>", "\xD6\xD0\xCE\xC4"},
        // B0 3C is one character whose second byte is "<": that "<" does not start "<B>".
        RemoveTextCase{"SecondByteEqualsNeedleStart", "\xB0<B>", "<B>", "\xB0<B>"},
        RemoveTextCase{"SecondByteThenRealOccurrence", "\xB0<B><B>", "<B>", "\xB0<B>"},
        // A needle of two bytes that would straddle two characters stays.
        RemoveTextCase{"NoStraddlingOccurrence", "\xD6\xD0\xCE\xC4", "\xD0\xCE",
                       "\xD6\xD0\xCE\xC4"},
        RemoveTextCase{"WholeCharacterRemoved", "\xD6\xD0\xCE\xC4\xD6\xD0", "\xCE\xC4",
                       "\xD6\xD0\xD6\xD0"},
        // A lead byte at the very end has no second byte: it is a byte of its own.
        RemoveTextCase{"LeadByteAtEnd", "<B>\xD6", "\xD6", "<B>"}),
    [](const auto& info) { return info.param.name; });

TEST(RemoveTextRandomised, AgreesWithThePlainCharacterWalk) {
  // Few distinct bytes, lead bytes among them, so occurrences on second bytes are common.
  const char alphabet[] = {'<', 'B', '>', '/', 'a', '\xB0', '\xD6', '\xFE', '\x81'};
  std::mt19937 random(20261212);
  std::uniform_int_distribution<std::size_t> pick(0, sizeof alphabet - 1);
  const auto make = [&](std::size_t length) {
    Text text;
    for (std::size_t i = 0; i < length; ++i) text += alphabet[pick(random)];
    return text;
  };
  for (int round = 0; round < 20000; ++round) {
    const Text needle = make(1 + round % 3);
    const Text text = make(round % 40);
    ASSERT_EQ(RemoveText(text, needle), testing::RemoveByWalking(text, needle)) << "round " << round;
  }
}

}  // namespace
}  // namespace vantrel
