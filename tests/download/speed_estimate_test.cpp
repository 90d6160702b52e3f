// The speed a row shows and the time left it tells: a first moment's burst makes no
// settled speed.
#include <gtest/gtest.h>

#include <chrono>

#include "download/speed_estimate.h"

namespace vantrel {
namespace {

using namespace std::chrono_literals;

TEST(SpeedEstimateTest, TheSpeedSettlesOnceItIsMeasuredOverTwoSeconds) {
  constexpr std::uint64_t kMiB = 1 << 20;
  const auto start = SpeedEstimate::Clock::time_point{} + 100s;
  SpeedEstimate speed;
  EXPECT_FALSE(speed.settled()) << "nothing measured";
  speed.add(start, 57 * kMiB);  // resumed: bytes held before this run are no speed
  speed.add(start + 100ms, 61 * kMiB);  // the socket's buffers at once
  EXPECT_DOUBLE_EQ(speed.bytesPerSecond(), 40.0 * kMiB);
  EXPECT_FALSE(speed.settled()) << "a burst, not a speed";
  speed.add(start + 1s, 62 * kMiB);
  EXPECT_FALSE(speed.settled());
  speed.add(start + 2s, 63 * kMiB);
  EXPECT_TRUE(speed.settled());
  EXPECT_DOUBLE_EQ(speed.bytesPerSecond(), 3.0 * kMiB);
  speed.reset();  // a new run
  speed.add(start + 3s, 63 * kMiB);
  EXPECT_FALSE(speed.settled());
}

}  // namespace
}  // namespace vantrel
