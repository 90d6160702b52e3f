/*
 * Checks how WatchedFolders counts its holds and falls back to a timer. Holds on the same folder
 * share one watch, and the watch lasts until the last of them is gone. A moved-from hold holds
 * nothing. A folder that cannot be watched is reported on a timer that restarts at each look. Told
 * drives the same read, nextLook and look cycle that the event loop uses.
 */
#include "download/watched_folders.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "tests/support/scratch_folder.h"

namespace vantrel {
namespace {

using namespace std::chrono_literals;
using Clock = WatchedFolders::Clock;

// The temporary stream closes at the end of the statement, so the file exists on disk before the
// caller removes it.
void Touch(const std::filesystem::path& file) {
  std::ofstream(file) << "x";
}

// Whether the folders tell a change to `hold` within 10 s, read as the loop reads it: as
// soon as the watch has something, looked at once it has settled.
bool Told(WatchedFolders& folders, const WatchedFolders::Hold& hold) {
  // nextLook is given an hour's timer, so only a change that is waiting to settle gives a time
  // earlier than an hour from now. Anything else keeps the loop polling every 10 ms until the 10 s
  // deadline.
  const auto deadline = Clock::now() + 10s;
  while (Clock::now() < deadline) {
    folders.read(Clock::now(), 20ms);
    const auto settled = folders.nextLook(1h);
    if (settled < Clock::now() + 1h) {
      std::this_thread::sleep_until(settled);
      return hold.touchedBy(folders.look(Clock::now()));
    }
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

TEST(WatchedFolders, AFolderStaysWatchedUntilItsLastHoldGoes) {
  testing::ScratchFolder folder{"vantrel-watched"};
  WatchedFolders folders;
  auto first = std::make_unique<WatchedFolders::Hold>(folders.watch(folder.path()));
  // The same folder by another spelling: the same watch, counted twice.
  WatchedFolders::Hold second = folders.watch(folder.path() / ".");
  // A valid descriptor means the system reports changes itself, so no timed look is needed.
  if (folders.descriptor() >= 0) {
    EXPECT_EQ(folders.nextLook(100ms), Clock::time_point::max()) << "the descriptor tells; no timer";
  } else {
    EXPECT_LE(folders.nextLook(100ms), Clock::now() + 100ms) << "no descriptor (Windows): looked at on the timer";
  }

  // Dropping one of the two holds on the same folder must leave the watch alive for the other.
  first.reset();
  Touch(folder / "a");
  std::filesystem::remove(folder / "a");
  EXPECT_TRUE(Told(folders, second)) << "still watched for the hold that is left";

  WatchedFolders::Hold moved = std::move(second);
  // Not even the kAnyFolder entry touches a moved-from hold.
  EXPECT_FALSE(second.touchedBy({FolderWatch::kAnyFolder})) << "a hold moved from holds nothing";
  moved = WatchedFolders::Hold();
  Touch(folder / "b");
  std::filesystem::remove(folder / "b");
  // The 50 ms pause gives any event time to arrive, so an empty look shows that the folder is no
  // longer watched at all.
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(folders.look(Clock::now()).empty()) << "a folder nobody holds is watched no more";
}

TEST(WatchedFolders, AFolderThatCannotBeWatchedIsLookedAtOnTheTimer) {
  testing::ScratchFolder folder{"vantrel-unwatched"};
  WatchedFolders folders;
  WatchedFolders::Hold watched = folders.watch(folder.path());
  {
    // A missing folder cannot be watched, so its hold is served by the timer. The look reports it
    // as touched even though nothing changed.
    const WatchedFolders::Hold unwatched = folders.watch(folder / "missing");
    const auto next = folders.nextLook(100ms);
    EXPECT_LE(next, Clock::now() + 100ms);
    const auto changes = folders.look(Clock::now());
    EXPECT_TRUE(unwatched.touchedBy(changes));
    // The look just made restarts the 100 ms timer, so the next look comes later than the one
    // reported before it.
    EXPECT_GT(folders.nextLook(100ms), next) << "the timer starts again at each look";
  }
  if (folders.descriptor() >= 0) {
    // Once the unwatched hold has left its scope, the only folder still held has a real watch, so
    // no timer remains.
    EXPECT_EQ(folders.nextLook(100ms), Clock::time_point::max()) << "no timer once every held folder is watched";
  }
}

}  // namespace
}  // namespace vantrel
