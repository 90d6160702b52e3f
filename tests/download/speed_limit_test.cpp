/*
 * Tests speed limiting: SpeedBudget turns a global rate and per-download rates into a rate per
 * connection for each receiving download, ReceiveGate holds one connection's pieces to its rate,
 * and ReceiveBufferFor sizes that connection's receive buffer; a rate of 0 means no limit
 * throughout.
 */
#include "download/speed_limit.h"

#include <gtest/gtest.h>

namespace vantrel {
namespace {

struct ShareCase {
  const char* what;
  BytesPerSecond global;
  std::map<DownloadId, BytesPerSecond> limits;
  std::vector<Receiver> receivers;
  // A receiver with no connections gets no entry at all.
  std::map<DownloadId, BytesPerSecond> expected;  // per connection
};

TEST(SpeedBudgetTest, SharesTheBudgetAmongConnections) {
  // Worked shares: 4000 over two downloads is 2000 each, so 500 for each of download 2's four
  // connections; 4000 less the capped 500 leaves 3500, 1750 for each other download; and 3 over 16
  // connections stays at 1.
  const ShareCase cases[] = {
      {"no limit at all", 0, {}, {{1, 4}}, {{1, 0}}},
      {"one download's connections share the global limit", 4000, {}, {{1, 4}}, {{1, 1000}}},
      {"two downloads share it evenly, whatever their connections", 4000, {}, {{1, 1}, {2, 4}}, {{1, 2000}, {2, 500}}},
      {"a download's own limit without a global one", 0, {{1, 1000}}, {{1, 2}, {2, 3}}, {{1, 500}, {2, 0}}},
      {"what a capped download leaves goes to the others", 4000, {{1, 500}}, {{1, 1}, {2, 1}, {3, 1}},
       {{1, 500}, {2, 1750}, {3, 1750}}},
      {"an own limit above the even share gives way to it", 4000, {{1, 3000}}, {{1, 1}, {2, 1}}, {{1, 2000}, {2, 2000}}},
      {"a share never rounds down to libcurl's none", 3, {}, {{1, 16}}, {{1, 1}}},
      {"a receiver without connections takes nothing", 4000, {}, {{1, 0}, {2, 2}}, {{2, 2000}}},
  };
  for (const ShareCase& c : cases) {
    SCOPED_TRACE(c.what);
    SpeedBudget budget;
    budget.setGlobal(c.global);
    for (const auto& [id, limit] : c.limits) budget.setLimit(id, limit);
    EXPECT_EQ(budget.perConnection(c.receivers), c.expected);
  }
}

TEST(SpeedBudgetTest, ALimitOfNoneRemovesTheDownloadsLimit) {
  SpeedBudget budget;
  budget.setLimit(7, 1000);
  budget.setLimit(7, 0);
  EXPECT_EQ(budget.limit(7), 0u);
  EXPECT_EQ(budget.perConnection({{7, 1}}).at(7), 0u);
}

}  // namespace
}  // namespace vantrel

namespace vantrel {
namespace {

using Clock = ReceiveGate::Clock;
using std::chrono::milliseconds;

TEST(ReceiveGateTest, PiecesPassAtTheRateAndALiftOpensAtOnce) {
  const Clock::time_point start{std::chrono::seconds(100)};
  ReceiveGate gate;
  EXPECT_TRUE(gate.admit(1 << 20, start)) << "open without a rate";
  gate.setRate(1000, start);
  // A new gate has saved nothing: the first piece passes and is owed.
  EXPECT_TRUE(gate.admit(100, start));
  EXPECT_FALSE(gate.admit(100, start + milliseconds(50)));
  // At 1000 bytes a second the first 100 bytes take 100 ms, so the gate opens at start plus 100
  // ms.
  EXPECT_EQ(gate.opensAt(), start + milliseconds(100));
  EXPECT_TRUE(gate.admit(100, start + milliseconds(100)));
  // A piece that its owner did not take is not owed.
  gate.refund(100);
  EXPECT_TRUE(gate.admit(100, start + milliseconds(101)));
  // An idle connection saves up a fifth of a second at most.
  EXPECT_TRUE(gate.admit(300, start + std::chrono::seconds(60)));
  EXPECT_FALSE(gate.admit(1, start + std::chrono::seconds(60) + milliseconds(50)));
  // Lifted: whatever was owed, it passes at once.
  gate.setRate(0, start + std::chrono::seconds(60) + milliseconds(50));
  EXPECT_TRUE(gate.admit(1 << 20, start + std::chrono::seconds(60) + milliseconds(50)));
}

TEST(ReceiveGateTest, ALimitedConnectionReadsInSmallPieces) {
  EXPECT_EQ(ReceiveBufferFor(0, 512 * 1024), 512u * 1024);
  // Under 4 MiB/s the buffer is 128 KiB; 1000 B/s still gets 1 KiB, and 2^40 B/s is held to the
  // 512 KiB given.
  EXPECT_EQ(ReceiveBufferFor(4 << 20, 512 * 1024), 128u * 1024);
  EXPECT_EQ(ReceiveBufferFor(1000, 512 * 1024), 1024u);
  EXPECT_EQ(ReceiveBufferFor(1ull << 40, 512 * 1024), 512u * 1024);
}

}  // namespace
}  // namespace vantrel
