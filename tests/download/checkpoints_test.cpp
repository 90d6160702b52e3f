// The checkpoints of a partial file on a real disk, with the disk thread played by the test:
// what counts as on disk, when, and what the record beside the file says.
#include "download/checkpoints.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>

#include "tests/support/scratch_folder.h"
#include "tests/support/under_wine.h"

namespace vantrel {
namespace {

const ResumeRecord kVersion{"http://127.0.0.1/file", "\"v0\"", "", 1000, 0};

class CheckpointsTest : public ::testing::Test {
 protected:
  CheckpointsTest() { EXPECT_FALSE(file_.open()); }

  // Bytes of the piece that starts at `first`, written up to `to`.
  void write(std::uint64_t first, std::uint64_t to) {
    const std::string bytes(to - first, 'x');
    std::size_t written = 0;
    ASSERT_FALSE(file_.writeAt(first, bytes.data(), bytes.size(), written));
  }
  // The disk thread's side of every job handed over, then the loop's.
  void runWork() {
    for (auto& [work, then] : jobs_) {
      if (work) work();
      work = nullptr;
    }
  }
  void runThen() {
    runWork();
    while (!jobs_.empty()) {
      auto then = std::move(jobs_.front().second);
      jobs_.pop_front();
      then();
    }
  }
  std::optional<ResumeRecord> onDisk() const { return ReadResumeRecord(ResumeRecordPath(file_.path())); }

  testing::ScratchFolder folder_{"vantrel-checkpoints"};
  PartialFile file_{folder_ / "file.part"};
  std::deque<std::pair<std::function<void()>, std::function<void()>>> jobs_;
  std::vector<DownloadResult> failures_;
  Checkpoints checkpoints_{file_,
                           [this](std::function<void()> work, std::function<void()> then) {
                             jobs_.emplace_back(std::move(work), std::move(then));
                           },
                           [this](const DownloadResult& failed) { failures_.push_back(failed); }};
};

TEST_F(CheckpointsTest, BytesCountOnceSyncedAndTheRecordSaysExactlyThose) {
  ASSERT_FALSE(checkpoints_.begin(kVersion));
  EXPECT_EQ(onDisk(), kVersion);  // written before any byte: nothing counted
  checkpoints_.opened(1, 0);
  checkpoints_.opened(2, 500);
  write(0, 200);
  write(500, 600);
  ASSERT_FALSE(checkpoints_.syncHere({{1, 200}, {2, 600}}, 300, std::nullopt));
  EXPECT_EQ(checkpoints_.confirmed().stretches(), (std::vector<Stretch>{{0, 200}, {500, 600}}));
  EXPECT_EQ(checkpoints_.heldAtLastRecord(), 300u);
  // A piece that ended counts at the next checkpoint; one whose bytes were left (another
  // version came) never does.
  write(200, 300);
  checkpoints_.ended(1, 300);
  write(600, 700);
  checkpoints_.ended(2, std::nullopt);
  EXPECT_EQ(checkpoints_.confirmed().size(), 300u);
  ASSERT_FALSE(checkpoints_.syncHere({}, 400, std::nullopt));
  EXPECT_EQ(checkpoints_.confirmed().stretches(), (std::vector<Stretch>{{0, 300}, {500, 600}}));
  const auto record = onDisk();
  ASSERT_TRUE(record);
  EXPECT_EQ(record->confirmed, 300u);
  EXPECT_EQ(record->beyond, (std::vector<Stretch>{{500, 600}}));
  EXPECT_EQ(record->etag, kVersion.etag);
}

TEST_F(CheckpointsTest, ACheckpointOnTheDiskThreadCountsWhatWasWrittenWhenItBegan) {
  ASSERT_FALSE(checkpoints_.begin(kVersion));
  checkpoints_.opened(1, 0);
  write(0, 400);
  checkpoints_.beginOnDisk({{1, 400}}, 400);
  EXPECT_TRUE(checkpoints_.inFlight());
  write(400, 600);  // while it syncs
  EXPECT_EQ(checkpoints_.confirmed().size(), 0u);
  EXPECT_EQ(onDisk()->confirmed, 0u);
  runThen();
  EXPECT_FALSE(checkpoints_.inFlight());
  EXPECT_EQ(checkpoints_.confirmed().size(), 400u);
  EXPECT_EQ(onDisk()->confirmed, 400u);
  EXPECT_EQ(checkpoints_.heldAtLastRecord(), 400u);
  // The piece goes on from what that checkpoint synced.
  ASSERT_FALSE(checkpoints_.syncHere({{1, 600}}, 600, std::nullopt));
  EXPECT_EQ(checkpoints_.confirmed().stretches(), (std::vector<Stretch>{{0, 600}}));
  EXPECT_TRUE(failures_.empty());
}

TEST_F(CheckpointsTest, SettledCountsOnceAndDroppedCountsNothing) {
  ASSERT_FALSE(checkpoints_.begin(kVersion));
  checkpoints_.opened(1, 0);
  write(0, 100);
  checkpoints_.beginOnDisk({{1, 100}}, 100);
  runWork();
  // Before the file is closed: the checkpoint is waited for and counted; its message,
  // when it arrives, finds it taken.
  ASSERT_FALSE(checkpoints_.settle());
  EXPECT_EQ(checkpoints_.confirmed().size(), 100u);
  runThen();
  EXPECT_EQ(checkpoints_.confirmed().size(), 100u);

  // Before the held bytes are forgotten: waited for, and nothing of it counts.
  write(100, 300);
  checkpoints_.beginOnDisk({{1, 300}}, 300);
  runWork();
  checkpoints_.drop();
  EXPECT_FALSE(checkpoints_.inFlight());
  runThen();
  EXPECT_EQ(checkpoints_.confirmed().size(), 100u);
  // A fresh version replaces the record only once the fresh one is on disk.
  const ResumeRecord other{"http://127.0.0.1/file", "\"v1\"", "", 2000, 0};
  checkpoints_.forget();
  EXPECT_FALSE(checkpoints_.recording());
  EXPECT_EQ(onDisk()->etag, kVersion.etag);
  ASSERT_FALSE(checkpoints_.begin(other));
  EXPECT_TRUE(checkpoints_.recording());
  EXPECT_EQ(onDisk(), other);
  EXPECT_EQ(checkpoints_.confirmed().size(), 0u);
  EXPECT_TRUE(failures_.empty());
}

TEST_F(CheckpointsTest, ACheckpointThatFailsOnTheDiskThreadIsToldAndCountsNothing) {
  if (testing::UnderWine()) GTEST_SKIP() << "Wine keeps a removed file's name until its last handle closes";
  ASSERT_FALSE(checkpoints_.begin(kVersion));
  checkpoints_.opened(1, 0);
  write(0, 100);
  checkpoints_.beginOnDisk({{1, 100}}, 100);
  std::filesystem::remove(file_.path());
  runThen();
  ASSERT_EQ(failures_.size(), 1u);
  EXPECT_EQ(failures_[0].code, DownloadCode::PartialFileDeleted);
  EXPECT_EQ(checkpoints_.confirmed().size(), 0u);
  EXPECT_EQ(onDisk()->confirmed, 0u);
}

TEST_F(CheckpointsTest, AResumeGoesOnFromTheRecordAndASyncHereKeepsTheWriteFailure) {
  ResumeRecord held = kVersion;
  held.confirmed = 100;
  held.beyond = {{500, 600}};
  checkpoints_.resume(held);
  EXPECT_EQ(checkpoints_.confirmed().size(), 200u);
  checkpoints_.opened(1, 100);
  write(100, 150);
  // A write that failed still leaves what went in before it: counted, and the failure kept.
  const auto failed = checkpoints_.syncHere({{1, 150}}, 250, DownloadResult{DownloadCode::DiskFull, "here"});
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->code, DownloadCode::DiskFull);
  EXPECT_EQ(onDisk()->confirmed, 150u);
}

}  // namespace
}  // namespace vantrel
