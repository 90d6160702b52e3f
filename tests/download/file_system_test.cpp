// The file system seam as the downloads use it: the same cases hold on Linux and on
// Windows (run under Wine), so that this file uses nothing but the seam and the standard
// library.
#include "download/file_system.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <algorithm>
#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "download/durable_file.h"
#include "tests/support/under_wine.h"

namespace vantrel {
namespace {

using std::filesystem::path;

using testing::UnderWine;

bool Unsupported(std::error_code error) {
  return error == std::errc::operation_not_supported || error == std::errc::function_not_supported;
}

constexpr std::uint64_t kFourGiB = std::uint64_t{1} << 32;

class FileSystemTest : public ::testing::Test {
 protected:
  FileSystemTest() {
    std::random_device random;
    folder_ = std::filesystem::temp_directory_path() / ("vantrel-file-system-" + std::to_string(random()));
    std::filesystem::create_directory(folder_);
  }
  ~FileSystemTest() override {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  // What the file holds, read through the seam (bytes as they are, no text mode).
  static std::string Contents(const path& file) {
    FileHandle handle;
    std::string bytes;
    if (handle.open(file, FileHandle::Purpose::Read) || handle.readUpTo(bytes, 1 << 20)) return "<unreadable>";
    return bytes;
  }

  static void Write(FileHandle& handle, std::uint64_t offset, const std::string& bytes) {
    std::size_t written = 0;
    ASSERT_FALSE(handle.writeAt(offset, bytes.data(), bytes.size(), written));
    ASSERT_EQ(written, bytes.size());
  }

  path folder_;
};

TEST_F(FileSystemTest, ALockHeldByAnotherHandleIsRefusedUntilThatHandleCloses) {
  const path file = folder_ / "file.part";
  FileHandle first;
  ASSERT_FALSE(first.open(file, FileHandle::Purpose::Write));
  ASSERT_FALSE(first.lock());

  FileHandle second;
  ASSERT_FALSE(second.open(file, FileHandle::Purpose::Write)) << "the lock does not keep others from opening";
  EXPECT_EQ(second.lock(), std::errc::operation_would_block);
  // The lock guards the writer, not the bytes: others may read and write meanwhile.
  Write(second, 0, "abc");
  EXPECT_EQ(Contents(file), "abc");

  ASSERT_FALSE(first.close());
  EXPECT_FALSE(second.lock()) << "the lock goes with the handle that held it";
}

// The complete partial file is renamed while its handle still holds it and its lock.
TEST_F(FileSystemTest, AnOpenLockedFileTakesItsFinalName) {
  const path file = folder_ / "file.part";
  const path final = folder_ / "file";
  { std::ofstream(final, std::ios::binary) << "an older file of that name"; }
  FileHandle handle;
  ASSERT_FALSE(handle.open(file, FileHandle::Purpose::Write));
  ASSERT_FALSE(handle.lock());
  Write(handle, 0, "complete");
  ASSERT_FALSE(handle.syncAll());
  ASSERT_FALSE(ReplaceName(file, final));
  EXPECT_EQ(Contents(final), "complete");
  EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(FileSystemTest, ASymbolicLinkIsNeverOpened) {
  const path outside = folder_ / "outside";
  const path link = folder_ / "file.part";
  { std::ofstream(outside, std::ios::binary) << "keep"; }
  std::error_code error;
  std::filesystem::create_symlink(outside, link, error);
  if (error) GTEST_SKIP() << "no symbolic link can be made here: " << error.message();

  for (const auto purpose : {FileHandle::Purpose::Write, FileHandle::Purpose::Read}) {
    FileHandle handle;
    EXPECT_EQ(handle.open(link, purpose), std::errc::too_many_symbolic_link_levels);
    EXPECT_FALSE(handle.isOpen());
  }
  FileHandle fresh;
  EXPECT_EQ(fresh.open(link, FileHandle::Purpose::CreateNew), std::errc::file_exists);
  EXPECT_EQ(Contents(outside), "keep");
}

TEST_F(FileSystemTest, AHardLinkShowsInTheLinkCountAndTheIdentity) {
  const path file = folder_ / "file.part";
  const path other = folder_ / "other";
  FileHandle handle;
  ASSERT_FALSE(handle.open(file, FileHandle::Purpose::Write));
  FileFacts alone;
  ASSERT_FALSE(handle.facts(alone));
  EXPECT_TRUE(alone.plain);
  EXPECT_EQ(alone.links, 1u);

  std::filesystem::create_hard_link(file, folder_ / "second name");
  FileFacts linked;
  ASSERT_FALSE(handle.facts(linked));
  EXPECT_EQ(linked.links, 2u);

  // The identity tells files apart: a check on it that passed anything would let a
  // replaced file pass for the one being written.
  { std::ofstream(other, std::ios::binary) << "x"; }
  FileIdentity named;
  FileIdentity secondName;
  FileIdentity otherFile;
  ASSERT_FALSE(IdentityOf(file, named));
  ASSERT_FALSE(IdentityOf(folder_ / "second name", secondName));
  ASSERT_FALSE(IdentityOf(other, otherFile));
  EXPECT_EQ(named, linked.identity);
  EXPECT_EQ(secondName, linked.identity);
  EXPECT_NE(otherFile, linked.identity);

}

TEST_F(FileSystemTest, AFileRemovedWhileOpenHasNoNameLeft) {
  if (UnderWine()) GTEST_SKIP() << "Wine keeps a removed file's name until its last handle closes";
  const path file = folder_ / "file.part";
  FileHandle handle;
  ASSERT_FALSE(handle.open(file, FileHandle::Purpose::Write));
  ASSERT_FALSE(RemoveFile(file));
  FileFacts removed;
  ASSERT_FALSE(handle.facts(removed));
  EXPECT_EQ(removed.links, 0u);
  FileIdentity named;
  EXPECT_TRUE(IdentityOf(file, named)) << "the path names no file";
  Write(handle, 0, "still writable");
}

// The changes a watch tells until `wanted` is among them, or 10 s have passed.
std::vector<FolderWatch::Id> ChangesUpTo(FolderWatch& watch, FolderWatch::Id wanted) {
  std::vector<FolderWatch::Id> seen;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::find(seen.begin(), seen.end(), wanted) == seen.end() && std::chrono::steady_clock::now() < deadline) {
    const auto changes = watch.changes();
    seen.insert(seen.end(), changes.begin(), changes.end());
    if (changes.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return seen;
}

void WriteNamed(const path& file, const std::string& bytes) {
  std::ofstream(file, std::ios::binary) << bytes;
}

TEST_F(FileSystemTest, AFolderWatchTellsOfANameRemovedOrReplacedInThatFolderOnly) {
  const path first = folder_ / "first";
  const path second = folder_ / "second";
  std::filesystem::create_directory(first);
  std::filesystem::create_directory(second);
  WriteNamed(first / "file.part", "first");
  WriteNamed(second / "file.part", "second");
  WriteNamed(second / "other", "other");
  FolderWatch watch;
  FolderWatch::Id firstId = 0;
  FolderWatch::Id secondId = 0;
  ASSERT_FALSE(watch.add(first, firstId));
  ASSERT_FALSE(watch.add(second, secondId));
  ASSERT_NE(firstId, secondId);
  EXPECT_TRUE(watch.changes().empty()) << "nothing changed yet";

  ASSERT_FALSE(RemoveFile(first / "file.part"));
  auto seen = ChangesUpTo(watch, firstId);
  EXPECT_NE(std::find(seen.begin(), seen.end(), firstId), seen.end()) << "a removal";
  EXPECT_EQ(std::find(seen.begin(), seen.end(), secondId), seen.end()) << "nothing happened in the other folder";

  ASSERT_FALSE(ReplaceName(second / "other", second / "file.part"));
  seen = ChangesUpTo(watch, secondId);
  EXPECT_NE(std::find(seen.begin(), seen.end(), secondId), seen.end()) << "a rename onto a name";

  // A folder no longer watched tells nothing; the other still does.
  watch.remove(secondId);
  ASSERT_FALSE(RemoveFile(second / "file.part"));
  WriteNamed(first / "made", "made");
  ASSERT_FALSE(RemoveFile(first / "made"));
  seen = ChangesUpTo(watch, firstId);
  EXPECT_NE(std::find(seen.begin(), seen.end(), firstId), seen.end());
  EXPECT_EQ(std::find(seen.begin(), seen.end(), secondId), seen.end());
}

TEST_F(FileSystemTest, AFolderWatchTellsOfTheFolderRemoved) {
  if (UnderWine()) GTEST_SKIP() << "Wine tells a watched folder's own removal to no one";
  const path watched = folder_ / "watched";
  std::filesystem::create_directory(watched);
  FolderWatch watch;
  FolderWatch::Id id = 0;
  ASSERT_FALSE(watch.add(watched, id));
  std::error_code error;
  std::filesystem::remove(watched, error);
  if (error) GTEST_SKIP() << "a watched folder cannot be removed here: " << error.message();
  const auto seen = ChangesUpTo(watch, id);
  EXPECT_NE(std::find(seen.begin(), seen.end(), id), seen.end());
}

TEST_F(FileSystemTest, AFolderThatIsNotThereCannotBeWatched) {
  FolderWatch watch;
  FolderWatch::Id id = 0;
  EXPECT_EQ(watch.add(folder_ / "missing", id), std::errc::no_such_file_or_directory);
}

TEST_F(FileSystemTest, WritesPastFourGiBLandAtTheirOffsetInASparseFile) {
  const path file = folder_ / "file.part";
  FileHandle handle;
  ASSERT_FALSE(handle.open(file, FileHandle::Purpose::Write));
  Write(handle, 0, "head");
  // An offset cut to 32 bits would land at 3, inside "head".
  const std::uint64_t pastFourGiB = kFourGiB + 3;
  Write(handle, pastFourGiB, "tail");
  FileFacts facts;
  ASSERT_FALSE(handle.facts(facts));
  EXPECT_EQ(facts.size, pastFourGiB + 4);

  FileHandle reader;
  ASSERT_FALSE(reader.open(file, FileHandle::Purpose::Read));
  std::string start;
  ASSERT_FALSE(reader.readUpTo(start, 8));
  EXPECT_EQ(start, std::string("head\0\0\0\0", 8));
  std::ifstream in(file, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(pastFourGiB));
  std::string end(4, '\0');
  in.read(end.data(), 4);
  EXPECT_EQ(end, "tail");

  // Cut between the two, still past 4 GiB.
  ASSERT_FALSE(handle.cutTo(pastFourGiB + 2));
  ASSERT_FALSE(handle.syncData());
  EXPECT_EQ(std::filesystem::file_size(file), pastFourGiB + 2);
}

TEST_F(FileSystemTest, AReserveKeepsTheLengthAndOneLargerThanTheDiskFailsForWantOfRoom) {
  const path file = folder_ / "file.part";
  FileHandle handle;
  ASSERT_FALSE(handle.open(file, FileHandle::Purpose::Write));
  Write(handle, 0, "held");
  if (const auto error = handle.reserve(1 << 20); Unsupported(error)) {
    GTEST_SKIP() << "this file system reserves no room: " << error.message();
  } else {
    ASSERT_FALSE(error) << error.message();
  }
  EXPECT_EQ(std::filesystem::file_size(file), 4u);

  // Larger than any disk and than the largest file its file system allows, so that it is
  // refused before any room is taken: a reserve that came near the real disk's size would
  // fill the disk of everything else on this machine until it failed.
  const std::error_code error = handle.reserve(std::uint64_t{1} << 62);
  EXPECT_TRUE(IsOutOfRoom(error)) << error.message();
  FileFacts facts;
  ASSERT_FALSE(handle.facts(facts));
  EXPECT_EQ(facts.size, 4u) << "a reserve never changes the length";
  Write(handle, 4, "more");
  EXPECT_EQ(Contents(file), "heldmore");
}

TEST_F(FileSystemTest, APathLongerThanTheOldLimitIsUsedAsAnyOther) {
  // More than 260 characters, with "/" between the names and a ".." among them.
  path deep = folder_;
  for (char letter = 'a'; letter <= 'd'; ++letter) deep /= std::string(80, letter);
  std::filesystem::create_directories(deep / "up");
  const std::string written = deep.generic_string() + "/up/../file.part";
  ASSERT_GT(written.size(), 260u);
  FileHandle handle;
  ASSERT_FALSE(handle.open(path(written), FileHandle::Purpose::Write));
  ASSERT_FALSE(handle.lock());
  Write(handle, 0, "long");
  FileFacts facts;
  FileIdentity named;
  ASSERT_FALSE(handle.facts(facts));
  ASSERT_FALSE(IdentityOf(deep / "file.part", named));
  EXPECT_EQ(named, facts.identity);
  FolderWatch watch;
  FolderWatch::Id id = 0;
  ASSERT_FALSE(watch.add(deep, id));
  ASSERT_FALSE(ReplaceName(path(written), deep / "file"));
  ASSERT_FALSE(handle.close());
  EXPECT_EQ(Contents(deep / "file"), "long");
  EXPECT_FALSE(RemoveFile(deep / "file"));
  EXPECT_FALSE(std::filesystem::exists(deep / "file"));
}

TEST_F(FileSystemTest, ADurableReplaceTakesTheNameOfAnExistingFileWhole) {
  const path file = folder_ / "downloads.json";
  // Bytes that a file opened as text would change: line ends, ^Z (the end of a text file
  // on Windows) and NUL.
  constexpr char kBinary[] = "line\nnext\r\nend\x1a after\0 nul";
  const std::string binary(kBinary, sizeof kBinary - 1);
  ASSERT_FALSE(ReplaceFileDurably(file, "old content, longer than the new"));
  const auto failed = ReplaceFileDurably(file, binary);
  ASSERT_FALSE(failed) << static_cast<int>(failed->step) << ": " << std::generic_category().message(failed->systemError);
  EXPECT_EQ(Contents(file), binary);
  EXPECT_FALSE(std::filesystem::exists(file.string() + ".new"));
}

TEST_F(FileSystemTest, ADurableReplaceWaitsForAReaderThatDoesNotShareTheNameToLetGo) {
  // A reader as a virus scanner or a program's own std::ifstream opens a file: on Windows
  // without sharing its deletion, which bars replacing the file until the reader closes.
  const path file = folder_ / "file.part.resume";
  ASSERT_FALSE(ReplaceFileDurably(file, "old"));
  auto reader = std::make_unique<std::ifstream>(file, std::ios::binary);
  ASSERT_TRUE(reader->is_open());
  std::thread letGo([&reader] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    reader.reset();
  });
  const auto failed = ReplaceFileDurably(file, "new");
  letGo.join();
  ASSERT_FALSE(failed) << static_cast<int>(failed->step) << ": " << std::generic_category().message(failed->systemError);
  EXPECT_EQ(Contents(file), "new");
}

TEST_F(FileSystemTest, ADurableReplaceNeverWritesThroughWhatLiesAtTheNewName) {
  const path file = folder_ / "downloads.json";
  ASSERT_FALSE(ReplaceFileDurably(file, "old"));
  std::filesystem::create_directory(file.string() + ".new");
  const auto failed = ReplaceFileDurably(file, "new");
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->step, DurableStep::Create);
  EXPECT_EQ(Contents(file), "old");
}

}  // namespace
}  // namespace vantrel
