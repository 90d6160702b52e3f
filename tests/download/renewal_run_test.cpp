// The program against the sample sites whose file addresses expire: a download that
// outlives its address, a pause or a restart, the address the list keeps, and the same file
// chosen again.

#include <QClipboard>
#include <QFileInfo>
#include <QGuiApplication>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "app/downloads/download_list.h"
#include "app/downloads/download_state_text.h"
#include "app/downloads/download_view.h"
#include "app/downloads/downloads_window.h"
#include "download/file_page.h"
#include "net/http_file_read.h"
#include "sites/sample_sites.h"
#include "tests/download/program_run.h"
#include "tests/download/test_files.h"
#include "tests/support/qt_events.h"

namespace vantrel {
namespace {

using namespace std::chrono_literals;
using testing::RunEventsUntil;

// The capped file: 16 MiB at about 1 MiB/s per connection, long enough to stop half-way.
constexpr char kFileId[] = "capped";
constexpr char kFileName[] = "capped-line.iso";

class RenewalRunTest : public ::testing::Test {
 protected:
  RenewalRunTest() : sites_(SampleSitesOptions{0, 0, 1500ms}) {
    run_.answerQuit(true);
    run_.start();
  }

  // 普通下载 as the handler does it: the file page read, its address cut out.
  void chooseFile() {
    const std::string page = sites_.sharingBase() + "/file/" + kFileId;
    const Text address = CutFileAddress(TextFromBytes(ReadHttpFile(page)));
    ASSERT_FALSE(address.empty());
    run_.window().downloadView()->navigate(address, page);
  }

  int pageReads() const {
    int reads = 0;
    for (const RecordedRequest& request : sites_.requests()) reads += request.target == std::string("/file/") + kFileId;
    return reads;
  }

  bool said(const char* text) const {
    for (const QString& shown : texts_) {
      if (shown.contains(QString::fromUtf8(text))) return true;
    }
    return false;
  }

  QString target() const { return folder_.filePath(kFileName); }

  SampleSites sites_;
  QTemporaryDir folder_;
  QTemporaryDir listFolder_;
  std::vector<QString> texts_;  // what the first row said, each time it changed
  testing::ProgramRun run_{{sites_.engineBase(), sites_.sharingBase()}, listFolder_.path(), folder_.path(),
                           [this](MainWindow& window) {
                             DownloadListModel* model = window.downloadView()->downloads()->model();
                             QObject::connect(model, &QAbstractItemModel::dataChanged, model, [this, model] {
                               if (model->rowCount() > 0) texts_.push_back(StateText(model->at(0)));
                             });
                           }};
};

// How the download was stopped before its address expired: paused, or the program quit.
enum class Stop { Pause, QuitAndRestart };

class StoppedRenewalTest : public RenewalRunTest, public ::testing::WithParamInterface<Stop> {};

TEST_P(StoppedRenewalTest, OneClickFinishesAFileWhoseAddressHasExpiredAndEachRenewalIsOneBreak) {
  chooseFile();
  ASSERT_TRUE(RunEventsUntil([&] {
    return run_.list().model()->rowCount() == 1 && run_.first().status.done > (2u << 20);
  }));
  const std::string stoppedAddress = run_.first().url.toStdString();
  if (GetParam() == Stop::Pause) {
    run_.list().pause(run_.first().id);
    ASSERT_TRUE(RunEventsUntil([&] { return run_.first().status.state == DownloadState::Paused; }));
  } else {
    EXPECT_TRUE(run_.window().close());
    ASSERT_TRUE(run_.window().downloadView()->finishDownloads(std::chrono::steady_clock::now() + 30s));
    ASSERT_EQ(run_.first().status.state, DownloadState::Paused);
    run_.end();
  }
  QThread::msleep(1600);  // the address the list holds expires
  if (GetParam() == Stop::QuitAndRestart) run_.start();

  const int readsBefore = pageReads();
  run_.window().downloadView()->downloadsWindow();
  run_.list().resumeAll();
  ASSERT_TRUE(RunEventsUntil([&] { return run_.first().status.state == DownloadState::Finished; }))
      << StateText(run_.first()).toStdString();
  EXPECT_TRUE(testing::ReadFile(target().toStdString()) == SampleSites::fileContent(kFileId));
  EXPECT_GT(pageReads(), readsBefore) << "the page was read again for a new address";
  EXPECT_GT(run_.first().status.resumedFrom, 2u << 20) << "it went on from the bytes held";
  EXPECT_TRUE(said("下载地址已失效，正在从文件页面重新获取…"));

  // Every renewal, whichever connection met the expired address first, is one break; the
  // capped file breaks no other way. The first read of the page was the choice's.
  const int breaks = run_.first().status.breaks;
  EXPECT_GE(breaks, 1);
  EXPECT_EQ(breaks, pageReads() - 1);
  EXPECT_EQ(StateText(run_.first()), QString::fromUtf8("已完成（中断 %1 次后续传完成）").arg(breaks));

  // The list keeps the live address, one the download asked, not the expired one.
  const std::string kept = run_.first().url.toStdString();
  EXPECT_NE(kept, stoppedAddress);
  bool asked = false;
  for (const RecordedRequest& request : sites_.requests()) asked |= sites_.sharingBase() + request.target == kept;
  EXPECT_TRUE(asked) << kept;

  // Once that one has expired too, 复制下载地址 copies the file's page and says so.
  QThread::msleep(1600);
  DownloadsWindow* window = run_.window().downloadView()->downloadsWindow();
  window->bringForward(run_.first().id);
  QGuiApplication::clipboard()->clear();
  window->copyAddress();
  ASSERT_TRUE(RunEventsUntil([&] { return !QGuiApplication::clipboard()->text().isEmpty(); }));
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromStdString(sites_.sharingBase() + "/file/" + kFileId));
  EXPECT_EQ(window->statusLine()->currentMessage(), QString::fromUtf8("下载地址已失效，已复制文件页面地址"));
}

INSTANTIATE_TEST_SUITE_P(StoppedBy, StoppedRenewalTest, ::testing::Values(Stop::Pause, Stop::QuitAndRestart),
                         [](const auto& info) { return info.param == Stop::Pause ? "Pause" : "QuitAndRestart"; });

TEST_F(RenewalRunTest, AFinishedFileChosenAgainAndReplacedIsDownloadedAgainUnderItsName) {
  chooseFile();
  ASSERT_TRUE(RunEventsUntil([&] {
    return run_.list().model()->rowCount() == 1 && run_.first().status.state == DownloadState::Finished;
  }))
      << StateText(run_.first()).toStdString();
  const auto fileRequests = [&] {
    int count = 0;
    for (const RecordedRequest& request : sites_.requests()) count += request.target.starts_with("/dl/") ? 1 : 0;
    return count;
  };
  const int before = fileRequests();
  // The dialog names the file that exists: the user answered 是 to replacing it.
  chooseFile();
  ASSERT_TRUE(RunEventsUntil([&] { return IsActive(run_.first().status.state); }));
  EXPECT_TRUE(QFileInfo::exists(target())) << "the old file stays until the new one is whole";
  ASSERT_TRUE(RunEventsUntil([&] { return run_.first().status.state == DownloadState::Finished; }))
      << StateText(run_.first()).toStdString();
  EXPECT_EQ(run_.list().model()->rowCount(), 1);
  EXPECT_GT(fileRequests(), before);
  EXPECT_TRUE(testing::ReadFile(target().toStdString()) == SampleSites::fileContent(kFileId));
}

}  // namespace
}  // namespace vantrel
