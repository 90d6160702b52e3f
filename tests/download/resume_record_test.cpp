/*
 * Tests the record kept beside a partial download: what is written reads back equal, the writer
 * refuses a value that would break a line, and the reader refuses any damaged, unknown or
 * inconsistent text and any symbolic link. The fixture gives each process its own file in the temp
 * directory and removes it afterwards, and writeRaw puts arbitrary text there for the reader.
 */
#include "download/resume_record.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "tests/download/test_files.h"
#include "tests/support/scratch_folder.h"

namespace vantrel {
namespace {

class ResumeRecordTest : public ::testing::Test {
 protected:
  ~ResumeRecordTest() override { std::filesystem::remove(path_); }

  void writeRaw(const std::string& text) const { std::ofstream(path_, std::ios::binary) << text; }

  // The process id keeps test processes running at the same time from sharing one record file.
  std::filesystem::path path_ = std::filesystem::temp_directory_path() /
                                ("vantrel-record-" + std::to_string(::getpid()) + ".part.resume");
};

TEST_F(ResumeRecordTest, ReadsBackWhatItWrote) {
  // The records cover both validators with a length, no validators with an unknown length and
  // nothing confirmed, and stretches held past the confirmed part.
  for (const ResumeRecord& record :
       {ResumeRecord{"http://h/a?b=1", "\"x\"", "Wed, 21 Oct 2015 07:28:00 GMT", 1000, 500},
        ResumeRecord{"http://h/b", "", "", std::nullopt, 0},
        ResumeRecord{"http://h/c", "\"x\"", "", 9000, 100, {{200, 300}, {4000, 9000}}}}) {
    ASSERT_TRUE(WriteResumeRecord(path_, record));
    EXPECT_EQ(ReadResumeRecord(path_), record);
  }
  // No .new file may be left behind after a successful write.
  EXPECT_FALSE(std::filesystem::exists(path_.string() + ".new"));
}

TEST_F(ResumeRecordTest, RefusesToRecordALineBreakInAHeaderValue) {
  // The newline would put a forged confirmed line into the file, so the write fails and leaves no
  // file at all.
  EXPECT_FALSE(WriteResumeRecord(path_, {"http://h/", "\"x\"\nconfirmed 999", "", 1000, 1}));
  EXPECT_FALSE(std::filesystem::exists(path_));
}

TEST_F(ResumeRecordTest, IgnoresDamagedAndFutureRecords) {
  const std::string good =
      "vantrel-resume 1\nurl http://h/\netag \"x\"\nlast-modified \nlength 1000\nconfirmed 500\nend\n";
  // The unaltered text must read, so each failure below comes from its single change.
  writeRaw(good);
  ASSERT_TRUE(ReadResumeRecord(path_));
  struct Case {
    const char* name;
    std::string text;
  };
  const Case cases[] = {
      {"cut short", good.substr(0, good.size() - 4)},
      {"cut inside a line", good.substr(0, 40)},
      {"empty", ""},
      {"a future format", "vantrel-resume 3\nurl http://h/\netag \"x\"\nlast-modified \nlength 1000\nconfirmed 500\nend\n"},
      {"another file", "<html>hello</html>\n"},
      {"more confirmed than the length", "vantrel-resume 1\nurl http://h/\netag \"x\"\nlast-modified \nlength 10\nconfirmed 500\nend\n"},
      {"a count that is no number", "vantrel-resume 1\nurl http://h/\netag \"x\"\nlast-modified \nlength 1000\nconfirmed 5x\nend\n"},
      {"a field twice", "vantrel-resume 1\nurl http://h/\netag \"x\"\netag \"y\"\nlast-modified \nlength 1000\nconfirmed 5\nend\n"},
      {"a field missing", "vantrel-resume 1\nurl http://h/\netag \"x\"\nlength 1000\nconfirmed 5\nend\n"},
      {"lines after the end", good + "confirmed 999\n"},
      {"a carriage return the writer never writes", "vantrel-resume 1\nurl http://h/\netag \"x\"\r\nlast-modified \nlength 1000\nconfirmed 5\nend\n"},
      {"binary garbage", std::string("\0\xff\x01vantrel-resume 1\n", 20)},
  };
  // Version 2 adds a beyond line of stretches in ascending order, each non-empty, starting past
  // the confirmed 5 and ending no later than the length 1000; a version 2 record without that line
  // is refused.
  const std::string v2 = "vantrel-resume 2\nurl http://h/\netag \"x\"\nlast-modified \nlength 1000\nconfirmed 5\n";
  const Case pieces[] = {
      {"stretches out of order", v2 + "beyond 500-600 100-200\nend\n"},
      {"stretches touching the start", v2 + "beyond 5-600\nend\n"},
      {"a stretch past the length", v2 + "beyond 500-1001\nend\n"},
      {"an empty stretch", v2 + "beyond 500-500\nend\n"},
      {"a version 2 record without stretches", v2 + "end\n"},
  };
  for (const Case& c : pieces) {
    writeRaw(c.text);
    EXPECT_FALSE(ReadResumeRecord(path_)) << c.name;
  }
  // Two stretches, the last ending exactly at the length 1000, are accepted.
  writeRaw(v2 + "beyond 500-600 700-1000\nend\n");
  const auto pieced = ReadResumeRecord(path_);
  ASSERT_TRUE(pieced);
  EXPECT_EQ(pieced->beyond, (std::vector<Stretch>{{500, 600}, {700, 1000}}));
  for (const Case& c : cases) {
    writeRaw(c.text);
    EXPECT_FALSE(ReadResumeRecord(path_)) << c.name;
  }
  // A missing file is no record either.
  std::filesystem::remove(path_);
  EXPECT_FALSE(ReadResumeRecord(path_)) << "no record";
}

// A link put where the record or its new file goes is never read or written through: the
// file it points to (here a valid record of another download) stays as it was.
TEST(ResumeRecordLinks, AreNeverFollowed) {
  const testing::ScratchFolder folder("vantrel-record-links");
  const std::filesystem::path elsewhere = folder / "elsewhere";
  const std::filesystem::path record = folder / "file.bin.part.resume";
  const ResumeRecord theirs{"http://elsewhere/", "\"x\"", "", 1000, 900};
  const ResumeRecord ours{"http://h/file.bin", "\"v1\"", "", 2000, 100};
  // Each pass puts the link at one of the two paths, with a valid record of another download
  // behind it.
  for (const std::filesystem::path& link : {record, std::filesystem::path(record.string() + ".new")}) {
    std::filesystem::remove(record);
    ASSERT_TRUE(WriteResumeRecord(elsewhere, theirs));
    const std::string before = testing::ReadFile(elsewhere);
    std::error_code error;
    std::filesystem::create_symlink(elsewhere, link, error);
    if (error) GTEST_SKIP() << "no symbolic link can be made here: " << error.message();
    if (link == record) {
      // Reading is checked only with the link at the record path itself.
      EXPECT_FALSE(ReadResumeRecord(record)) << "a linked record is no record";
    }
    // The write must replace the link with a regular file rather than write through it.
    ASSERT_TRUE(WriteResumeRecord(record, ours)) << link;
    EXPECT_EQ(testing::ReadFile(elsewhere), before) << link;
    EXPECT_FALSE(std::filesystem::is_symlink(record)) << link;
    EXPECT_EQ(ReadResumeRecord(record), ours) << link;
    // symlink_status makes a leftover link at .new count as existing even if its target is gone.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(record.string() + ".new"))) << link;
  }
}

}  // namespace
}  // namespace vantrel
