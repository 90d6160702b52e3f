// The program against the sample sites whose file addresses expire: a download that
// outlives its address, a restart, and the same file chosen again.

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>

#include "app/download_list.h"
#include "app/download_state_text.h"
#include "app/download_view.h"
#include "app/downloads_window.h"
#include "app/main_window.h"
#include "download/file_page.h"
#include "net/http_file_read.h"
#include "sites/sample_sites.h"

namespace vantrel {
namespace {

using namespace std::chrono_literals;

bool WaitUntil(const std::function<bool()>& condition, int timeoutMs = 60000) {
  QElapsedTimer timer;
  timer.start();
  while (!condition()) {
    if (timer.elapsed() > timeoutMs) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(5);
  }
  return true;
}

std::string ReadFile(const QString& path) {
  std::ifstream file(path.toStdString(), std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// The capped file: 16 MiB at about 1 MiB/s per connection, long enough to stop half-way.
constexpr char kFileId[] = "capped";
constexpr char kFileName[] = "capped-line.iso";

class RenewalRunTest : public ::testing::Test {
 protected:
  RenewalRunTest() : sites_(SampleSitesOptions{0, 0, 1500ms}) { startRun(); }

  void startRun() {
    window_ = std::make_unique<MainWindow>(SiteAddresses{sites_.engineBase(), sites_.sharingBase()});
    DownloadView* view = window_->downloadView();
    view->setDataFolder(listFolder_.path());
    view->setSaveDialog([this](const QString& proposed) { return folder_.filePath(QFileInfo(proposed).fileName()); });
    window_->setQuitQuestion([](const QStringList&) { return true; });
    DownloadListModel* model = list().model();
    QObject::connect(model, &QAbstractItemModel::dataChanged, model, [this, model] {
      if (model->rowCount() > 0) texts_.push_back(StateText(model->at(0)));
    });
    window_->show();
  }

  // 普通下载 as the handler does it: the file page read, its address cut out.
  void chooseFile() {
    const std::string page = sites_.sharingBase() + "/file/" + kFileId;
    const Text address = CutFileAddress(TextFromBytes(ReadHttpFile(page)));
    ASSERT_FALSE(address.empty());
    window_->downloadView()->navigate(address, page);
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

  DownloadList& list() { return *window_->downloadView()->downloads(); }
  const DownloadEntry& first() { return list().model()->at(0); }
  QString target() const { return folder_.filePath(kFileName); }

  SampleSites sites_;
  QTemporaryDir folder_;
  QTemporaryDir listFolder_;
  std::vector<QString> texts_;
  std::unique_ptr<MainWindow> window_;
};

TEST_F(RenewalRunTest, AfterARestartOneClickFinishesAFileWhoseAddressHasExpired) {
  chooseFile();
  ASSERT_TRUE(WaitUntil([&] { return list().model()->rowCount() == 1 && first().status.done > (2u << 20); }));
  EXPECT_TRUE(window_->close());
  ASSERT_TRUE(window_->downloadView()->finishDownloads(std::chrono::steady_clock::now() + std::chrono::seconds(30)));
  ASSERT_EQ(first().status.state, DownloadState::Paused);
  window_.reset();
  QThread::msleep(1600);  // the address the list holds expires

  startRun();
  const int readsBefore = pageReads();
  window_->downloadView()->downloadsWindow();
  list().resumeAll();
  ASSERT_TRUE(WaitUntil([&] { return first().status.state == DownloadState::Finished; }))
      << StateText(first()).toStdString();
  EXPECT_TRUE(ReadFile(target()) == SampleSites::fileContent(kFileId));
  EXPECT_GT(pageReads(), readsBefore) << "the page was read again for a new address";
  EXPECT_GT(first().status.resumedFrom, 2u << 20) << "it went on from the bytes held";
  EXPECT_TRUE(said("下载地址已失效，正在从文件页面重新获取…"));
}

TEST_F(RenewalRunTest, AFinishedFileChosenAgainAndReplacedIsDownloadedAgainUnderItsName) {
  chooseFile();
  ASSERT_TRUE(WaitUntil([&] { return list().model()->rowCount() == 1 && first().status.state == DownloadState::Finished; }))
      << StateText(first()).toStdString();
  const auto fileRequests = [&] {
    int count = 0;
    for (const RecordedRequest& request : sites_.requests()) count += request.target.starts_with("/dl/") ? 1 : 0;
    return count;
  };
  const int before = fileRequests();
  // The dialog names the file that exists: the user answered 是 to replacing it.
  chooseFile();
  ASSERT_TRUE(WaitUntil([&] { return IsActive(first().status.state); }));
  EXPECT_TRUE(QFileInfo::exists(target())) << "the old file stays until the new one is whole";
  ASSERT_TRUE(WaitUntil([&] { return first().status.state == DownloadState::Finished; }))
      << StateText(first()).toStdString();
  EXPECT_EQ(list().model()->rowCount(), 1);
  EXPECT_GT(fileRequests(), before);
  EXPECT_TRUE(ReadFile(target()) == SampleSites::fileContent(kFileId));
}

}  // namespace
}  // namespace vantrel
