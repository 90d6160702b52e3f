/*
 * Checks the header parsers on literal values: Content-Range ranges, the length a 416 answer
 * names, Retry-After as seconds or a date, and the If-Range validator; malformed input gives
 * nullopt or an empty string, never a guess.
 */
#include "download/response_head.h"

#include <gtest/gtest.h>

namespace vantrel {
namespace {

TEST(ContentRangeTest, ReadsWellFormedRangesAndRefusesTheRest) {
  struct Case {
    const char* value;
    bool valid;
    std::uint64_t first, last;
    std::optional<std::uint64_t> total;
  };
  for (const Case& c : {Case{"bytes 0-99/100", true, 0, 99, 100}, Case{"BYTES 500-999/1000", true, 500, 999, 1000},
                        Case{" bytes 5-9/* ", true, 5, 9, std::nullopt}, Case{"bytes 9-5/100", false, 0, 0, {}},
                        Case{"bytes 0-99/50", false, 0, 0, {}}, Case{"bytes */100", false, 0, 0, {}},
                        Case{"items 0-9/10", false, 0, 0, {}}, Case{"bytes 0-9/10x", false, 0, 0, {}},
                        Case{"bytes 0-99999999999999999999/1", false, 0, 0, {}}, Case{"", false, 0, 0, {}}}) {
    const auto range = ParseContentRange(c.value);
    ASSERT_EQ(range.has_value(), c.valid) << c.value;
    if (!range) continue;
    EXPECT_EQ(range->first, c.first) << c.value;
    EXPECT_EQ(range->last, c.last) << c.value;
    EXPECT_EQ(range->total, c.total) << c.value;
  }
}

TEST(ContentRangeTest, ReadsTheLengthA416AnswerNames) {
  EXPECT_EQ(ParseUnsatisfiedRange("bytes */1000"), 1000u);
  EXPECT_EQ(ParseUnsatisfiedRange(" Bytes */0 "), 0u);
  for (const char* value : {"bytes 0-9/10", "bytes */", "bytes */10x", "bytes */*", "*/10", ""}) {
    EXPECT_EQ(ParseUnsatisfiedRange(value), std::nullopt) << value;
  }
}

TEST(RetryAfterTest, ReadsSecondsAndDates) {
  const auto now = std::chrono::system_clock::from_time_t(1445412480);  // Wed, 21 Oct 2015 07:28:00 GMT
  EXPECT_EQ(ParseRetryAfter("120", now), std::chrono::seconds(120));
  // From 07:28:00 to 07:29:00 is 60 seconds; a date already past gives zero, not a negative wait.
  EXPECT_EQ(ParseRetryAfter("Wed, 21 Oct 2015 07:29:00 GMT", now), std::chrono::seconds(60));
  EXPECT_EQ(ParseRetryAfter("Wed, 21 Oct 2015 07:00:00 GMT", now), std::chrono::seconds(0));
  EXPECT_EQ(ParseRetryAfter("soon", now), std::nullopt);
  EXPECT_EQ(ParseRetryAfter("", now), std::nullopt);
  // A negative count is refused rather than clamped to zero like a past date.
  EXPECT_EQ(ParseRetryAfter("-5", now), std::nullopt);
}

TEST(IfRangeTest, PrefersAStrongEtagAndNeverSendsAWeakOne) {
  EXPECT_EQ(IfRangeValidator("\"a\"", "Wed, 21 Oct 2015 07:28:00 GMT"), "\"a\"");
  // With only a weak ETag the date is used, and with no date either the result is empty.
  EXPECT_EQ(IfRangeValidator("W/\"a\"", "Wed, 21 Oct 2015 07:28:00 GMT"), "Wed, 21 Oct 2015 07:28:00 GMT");
  EXPECT_EQ(IfRangeValidator("W/\"a\"", ""), "");
}

}  // namespace
}  // namespace vantrel
