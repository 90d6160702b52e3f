// The download view against the sample sharing site: the files a result row leads to.
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "app/downloads/download_list.h"
#include "app/downloads/download_state_text.h"
#include "app/downloads/download_view.h"
#include "app/local_path.h"
#include "sites/sample_sites.h"
#include "tests/download/test_files.h"
#include "tests/support/qt_events.h"

namespace vantrel {
namespace {

using testing::RunEventsUntil;

class SampleSiteDownloadTest : public ::testing::Test {
 protected:
  SampleSiteDownloadTest() {
    view_.setDataFolder(listFolder_.path());
    view_.setSaveDialog([this](const QString& proposed) {
      return QDir(folder_.path()).filePath(QFileInfo(proposed).fileName());
    });
    QObject::connect(&view_, &DownloadView::navigationComplete, [this] { ++completed_; });
    QObject::connect(&view_, &DownloadView::downloadFinished,
                     [this](const QString& path, bool succeeded) { finished_.push_back({path, succeeded}); });
  }

  void navigateTo(const std::string& address) {
    const int before = completed_;
    view_.navigate(address);
    ASSERT_TRUE(RunEventsUntil([&] { return completed_ > before; })) << address;
  }

  // The one file the folder holds, checked against the sample's content.
  void expectSaved(const std::string& id, const QString& name) {
    ASSERT_TRUE(RunEventsUntil([&] { return !finished_.empty(); }));
    EXPECT_TRUE(finished_.back().second);
    EXPECT_EQ(QDir(folder_.path()).entryList(QDir::Files | QDir::Hidden).join('|').toStdString(), name.toStdString());
    EXPECT_EQ(testing::ReadFile(LocalPath(QDir(folder_.path()).filePath(name))), SampleSites::fileContent(id));
  }

  SampleSites sites_;
  QTemporaryDir folder_;
  QTemporaryDir listFolder_;
  DownloadView view_;
  int completed_ = 0;
  std::vector<std::pair<QString, bool>> finished_;
};

struct SampleCase {
  const char* id;
  QString savedName;

  friend void PrintTo(const SampleCase& c, std::ostream* out) { *out << c.id; }
};

class SampleFileTable : public SampleSiteDownloadTest, public ::testing::WithParamInterface<SampleCase> {};

TEST_P(SampleFileTable, SavesTheFileUnderItsSafeName) {
  navigateTo(sites_.sharingBase() + "/dl/" + GetParam().id + "/x");
  expectSaved(GetParam().id, GetParam().savedName);
}

INSTANTIATE_TEST_SUITE_P(
    SpecialFiles, SampleFileTable,
    ::testing::Values(SampleCase{"plain", "report-2024.pdf"},
                      SampleCase{"chinese", QString::fromUtf8("年度报告（终稿）.doc")},
                      SampleCase{"redirect", "moved report.pdf"},
                      SampleCase{"refresh", "refreshed.txt"},
                      SampleCase{"dotdot", "_.._x"},
                      SampleCase{"rooted", "_etc_passwd"},
                      SampleCase{"backslash", "a_b"},
                      SampleCase{"dots", "download"},
                      SampleCase{"control", "bellescsoh.txt"}));

TEST_F(SampleSiteDownloadTest, UsesTheSessionCookieOfAnEarlierPage) {
  navigateTo(sites_.sharingBase() + "/space/list/joe/.page");
  navigateTo(sites_.sharingBase() + "/dl/cookie/x");
  expectSaved("cookie", "members-only.zip");
}

TEST_F(SampleSiteDownloadTest, ResumesACutTransferOnAClick) {
  view_.setRetryOptions({0});
  navigateTo(sites_.sharingBase() + "/dl/cut/x");
  ASSERT_TRUE(RunEventsUntil([&] { return !finished_.empty(); }));
  ASSERT_FALSE(finished_[0].second);
  const DownloadEntry& entry = view_.downloads()->model()->at(0);
  EXPECT_FALSE(QFileInfo::exists(entry.target));
  view_.downloads()->resume(entry.id);
  ASSERT_TRUE(RunEventsUntil([&] { return finished_.size() == 2; }));
  expectSaved("cut", "resumable.iso");
  // The second request asked only for the rest.
  const std::string range = sites_.requests().back().range;
  EXPECT_TRUE(range.starts_with("bytes=")) << range;
  EXPECT_NE(range, "bytes=0-");
}

// The save dialog answered at once, or after a while, as a user answers: the first request
// of the address comes whole meanwhile, and the line drops under the download itself.
class FlakyLineTest : public SampleSiteDownloadTest, public ::testing::WithParamInterface<std::chrono::milliseconds> {};

TEST_P(FlakyLineTest, TheFlakyFileShowsItsRetriesAndArrivesWholeWithoutAClick) {
  // Longer than the line stays down: each retry meets the line up again.
  view_.setRetryOptions({5, std::chrono::milliseconds(400)});
  view_.setSaveDialog([this](const QString& proposed) {
    testing::KeepEventsGoingFor(GetParam());
    return QDir(folder_.path()).filePath(QFileInfo(proposed).fileName());
  });
  int retries = 0;
  DownloadListModel* model = view_.downloads()->model();
  const QObject watching;  // the row is watched while this test runs
  QObject::connect(model, &QAbstractItemModel::dataChanged, &watching, [&] {
    if (model->rowCount() == 0) return;
    const DownloadStatus& status = model->at(0).status;
    if (status.state == DownloadState::WaitingToRetry && status.breaks > retries) retries = status.breaks;
  });
  navigateTo(sites_.sharingBase() + "/dl/flaky/x");
  expectSaved("flaky", "flaky-line.iso");
  EXPECT_EQ(retries, 3) << "the row waited to retry after each of the three drops";
  EXPECT_EQ(StateText(model->at(0)), QString::fromUtf8("已完成（中断 3 次后续传完成）"));
  std::vector<std::string> ranges;
  for (const auto& request : sites_.requests()) ranges.push_back(request.range);
  // The first request asks for the file's first bytes, and the file is split over
  // connections, so every request asks for a closed range.
  ASSERT_GE(ranges.size(), 4u) << ::testing::PrintToString(ranges);
  EXPECT_TRUE(ranges[0].starts_with("bytes=0-")) << ranges[0];
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    EXPECT_TRUE(ranges[i].starts_with("bytes=") && !ranges[i].ends_with("-")) << ranges[i];
  }
}

INSTANTIATE_TEST_SUITE_P(SaveDialogAnswered, FlakyLineTest,
                         ::testing::Values(std::chrono::milliseconds(0), std::chrono::milliseconds(1500)),
                         [](const auto& info) { return info.param.count() == 0 ? "AtOnce" : "AfterAWhile"; });

}  // namespace
}  // namespace vantrel
