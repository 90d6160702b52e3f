/*
 * Drives the download view end to end against local test servers. It covers the save prompt and
 * the names it proposes, cookies, refused addresses, breaks and resumes, pause, continue and
 * cancel, the queue, the messages shown, and restarts of the whole program. DownloadViewTest wires
 * the view's save dialog to answer_ and records every proposal, every completed navigation and
 * every finish. Each test navigates and then runs the event loop until those records or the
 * model's rows show the expected outcome. ProgramRunTest builds main windows over the same data
 * and download folders, so a later start reads what an earlier one left. The quit test reruns one
 * disabled test in a child process while the disk is held.
 */
#include "app/downloads/download_view.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QtTest/qtestspontaneevent.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

#include "app/downloads/download_list.h"
#include "app/downloads/download_list_file.h"
#include "app/downloads/download_result_text.h"
#include "app/downloads/download_state_text.h"
#include "app/downloads/downloads_window.h"
#include "app/search/main_window.h"
#include "download/resume_record.h"
#include "net/cookie_store.h"
#include "tests/download/fixture_server.h"
#include "tests/download/program_run.h"
#include "tests/download/test_files.h"
#include "tests/support/qt_events.h"
#include "tests/support/raw_http_server.h"
#include "tests/support/spawned_test.h"
#include "tests/support/under_wine.h"
#ifndef _WIN32
#include "tests/support/tls_test_server.h"
#endif

namespace vantrel {
namespace {

using namespace std::chrono_literals;
using testing::AnonymousFileSizes;
using testing::FixtureServer;
using testing::KeepEventsGoingFor;
using testing::RunEventsUntil;

::testing::AssertionResult HoldsGeneratedBytes(const QString& path, std::uint64_t size) {
  // Adapts the shared byte check to QString paths. It passes when the file holds exactly size
  // bytes of the generated pattern.
  return testing::HoldsGeneratedBytes(path.toStdString(), size);
}

// What the user's click on a window's close button sends: a close from the window system,
// not from the program (delivered as Qt's own tests deliver input, which sendEvent() would
// mark as the program's).
void ClickCloseButton(QWidget* window) {
  QCloseEvent close;
  // Marked spontaneous, so the window treats it as the user's click on the close button.
  QSpontaneKeyEvent::setSpontaneous(&close);
  QApplication::instance()->notify(window, &close);
}

QStringList FolderEntries(const QString& folder) {
  // Lists hidden entries too, so a leftover partial file or resume record would show.
  return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

class DownloadViewTest : public ::testing::Test {
 protected:
  DownloadViewTest() {
    // The list's data folder is a temporary one, apart from any real list.
    view_.setDataFolder(listFolder_.path());
    // Each proposal is recorded before answer_ decides. answer_ is read only when a prompt
    // happens, so tests may swap it between downloads.
    view_.setSaveDialog([this](const QString& proposedPath) {
      proposals_.push_back(proposedPath);
      return answer_(proposedPath);
    });
    QObject::connect(&view_, &DownloadView::navigationComplete,
                     [this](const QString& address) { completed_.push_back(address); });
    QObject::connect(&view_, &DownloadView::downloadFinished, [this](const QString& path, bool succeeded) {
      finished_.push_back({path, succeeded});
    });
  }

  // Navigates and waits for the navigation to complete.
  void navigateTo(const std::string& address) {
    const std::size_t before = completed_.size();
    view_.navigate(address);
    // navigationComplete is awaited by count, so a second navigation to the same address still
    // waits for its own signal.
    ASSERT_TRUE(RunEventsUntil([&] { return completed_.size() > before; })) << address;
  }

  // Navigates to a file and returns its row's id, 0 when none was added.
  DownloadId startDownload(const std::string& path) {
    const int before = rows();
    navigateTo(server_.url(path));
    // Takes row 0 as the new row, so the list is expected to put the newest row first. No new row,
    // from a declined prompt or a refusal, gives 0.
    return rows() > before ? model().at(0).id : 0;
  }

  DownloadListModel& model() { return *view_.downloads()->model(); }
  int rows() { return model().rowCount(); }
  const DownloadEntry& entry(DownloadId id) { return *model().find(id); }
  DownloadState state(DownloadId id) { return entry(id).status.state; }
  QString stateText(DownloadId id) { return StateText(entry(id)); }
  QString partialPath(DownloadId id) { return entry(id).target + ".part"; }

  bool waitForFinish(std::size_t count = 1) {
    // Waits until at least count downloadFinished signals have come, whether they succeeded or
    // failed.
    return RunEventsUntil([&] { return finished_.size() >= count; });
  }

  QString inFolder(const QString& name) const { return QDir(folder_.path()).filePath(name); }

  struct Finish {
    QString path;
    bool succeeded;
  };

  FixtureServer server_;
  QTemporaryDir folder_;
  QTemporaryDir listFolder_;
  DownloadView view_;
  // What the save dialog answers: by default the proposed name in the scratch folder.
  std::function<QString(const QString&)> answer_ = [this](const QString& proposed) {
    // Keeps the proposed file name but moves it into the scratch folder, so the user's download
    // folder stays untouched.
    return inFolder(QFileInfo(proposed).fileName());
  };
  std::vector<QString> proposals_;
  std::vector<QString> completed_;
  std::vector<Finish> finished_;
};

TEST_F(DownloadViewTest, SavesAFileByteForByteFromTheDownloadFolderPrompt) {
  const DownloadId id = startDownload("/bytes/300000");
  ASSERT_NE(id, 0u);
  EXPECT_TRUE(view_.downloadsWindow()->isVisible());
  EXPECT_EQ(view_.downloadsWindow()->windowTitle(), QString::fromUtf8("下载"));
  ASSERT_EQ(proposals_.size(), 1u);
  // The first proposal is the real download folder with the name data.bin; only the answer moves
  // it into the scratch folder.
  EXPECT_EQ(proposals_[0],
            QDir(QStandardPaths::writableLocation(QStandardPaths::DownloadLocation)).filePath("data.bin"));
  ASSERT_TRUE(waitForFinish());
  EXPECT_TRUE(finished_[0].succeeded);
  EXPECT_EQ(finished_[0].path, inFolder("data.bin"));
  EXPECT_EQ(state(id), DownloadState::Finished);
  EXPECT_EQ(stateText(id), QString::fromUtf8("已完成"));
  EXPECT_TRUE(HoldsGeneratedBytes(inFolder("data.bin"), 300000));
  // Only the final file is left, with no partial file or resume record beside it.
  EXPECT_EQ(FolderEntries(folder_.path()).join('|').toStdString(), "data.bin");
  // A download still completes its navigation, exactly once and with the address asked for.
  EXPECT_EQ(completed_, std::vector<QString>{QString::fromStdString(server_.url("/bytes/300000"))});
}

TEST_F(DownloadViewTest, SavesAHundredMegabytes) {
  constexpr std::uint64_t kSize = 100ULL * 1024 * 1024;
  ASSERT_NE(0u, startDownload("/bytes/" + std::to_string(kSize)));
  ASSERT_TRUE(waitForFinish(1));
  EXPECT_TRUE(finished_[0].succeeded);
  EXPECT_TRUE(HoldsGeneratedBytes(inFolder("data.bin"), kSize));
  EXPECT_EQ(FolderEntries(folder_.path()).join('|').toStdString(), "data.bin");
}

TEST_F(DownloadViewTest, NamesAFileWithoutDispositionAfterItsAddressAndReplacesAnOldOne) {
  // An older file with the same name must be replaced by the new bytes.
  std::ofstream(inFolder("report.pdf").toStdString()) << "old";
  // The query and the fragment are left out of the name taken from the address.
  ASSERT_NE(0u, startDownload("/plain/2000/report.pdf?x=1#frag"));
  ASSERT_TRUE(waitForFinish());
  ASSERT_EQ(proposals_.size(), 1u);
  EXPECT_EQ(QFileInfo(proposals_[0]).fileName(), "report.pdf");
  EXPECT_TRUE(HoldsGeneratedBytes(inFolder("report.pdf"), 2000));
}

TEST_F(DownloadViewTest, SendsTheStoredCookies) {
  // The cookie is stored before navigating, so the first request must carry it.
  ASSERT_TRUE(StoreCookie(server_.url("/"), "ticket", "open-sesame; path=/"));
  ASSERT_NE(0u, startDownload("/needs-cookie/5000"));
  ASSERT_TRUE(waitForFinish());
  EXPECT_TRUE(HoldsGeneratedBytes(inFolder("secret.bin"), 5000));
}

TEST_F(DownloadViewTest, KeepsTheCookiesThatAnEarlierPageSet) {
  // The cookie store is shared by the whole process: another host keeps this test apart
  // from the one above.
  const std::string host = "http://cookies.localhost:" + server_.url("").substr(server_.url("").rfind(':') + 1);
  // Without the cookie, this address answers 403, and a page like that is never offered for
  // saving.
  navigateTo(host + "/needs-cookie/100");
  EXPECT_TRUE(proposals_.empty()) << "a 403 page is no file";
  // /login sets the cookie that the next request to the same host sends.
  navigateTo(host + "/login");
  navigateTo(host + "/needs-cookie/100");
  ASSERT_TRUE(waitForFinish());
  EXPECT_TRUE(HoldsGeneratedBytes(inFolder("secret.bin"), 100));
}

struct NameCase {
  const char* disposition;  // as sent, percent-encoded for the query
  QString savedName;

  friend void PrintTo(const NameCase& c, std::ostream* out) { *out << c.disposition; }
};

class DownloadNameTest : public DownloadViewTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(DownloadNameTest, SavesUnderASafeNameInsideTheChosenFolder) {
  // The dialog takes the proposal as it stands, in the user's download folder.
  const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
  // Saves straight into the user's download folder, because the name is the thing being checked.
  answer_ = [](const QString& proposed) { return proposed; };
  ASSERT_NE(0u, startDownload(std::string("/named?cd=") + GetParam().disposition));
  ASSERT_TRUE(waitForFinish());
  ASSERT_TRUE(finished_[0].succeeded);
  EXPECT_EQ(finished_[0].path.toStdString(), QDir(downloads).filePath(GetParam().savedName).toStdString());
  // The folder must hold only the cleaned name and nothing else.
  EXPECT_EQ(FolderEntries(downloads).join('|').toStdString(), GetParam().savedName.toStdString());
  // Removing the file leaves the download folder empty for the next case and for tests that expect
  // it empty.
  EXPECT_TRUE(QFile::remove(finished_[0].path));
}

INSTANTIATE_TEST_SUITE_P(
    Names, DownloadNameTest,
    ::testing::Values(
        NameCase{"attachment%3B%20filename*=UTF-8''%25E4%25B8%25AD%25E6%2596%2587.txt", QString::fromUtf8("中文.txt")},
        NameCase{"attachment%3B%20filename=\"%D6%D0%CE%C4.txt\"", QString::fromUtf8("中文.txt")},
        NameCase{"attachment%3B%20filename*=GBK''%25D6%25D0%25CE%25C4.txt", QString::fromUtf8("中文.txt")},
        NameCase{"attachment%3B%20filename=\"../../x\"", "_.._x"},
        NameCase{"attachment%3B%20filename=\"/etc/passwd\"", "_etc_passwd"},
        NameCase{"attachment%3B%20filename=\"a\\\\b\"", "a_b"},
        NameCase{"attachment%3B%20filename*=UTF-8''..%252F..%252Fx", "_.._x"},
        NameCase{"attachment%3B%20filename*=UTF-8''a%2501%251Fb%257F.txt", "ab.txt"},
        NameCase{"attachment%3B%20filename=\"..\"", "download"}));

TEST_F(DownloadViewTest, SanitisesTheNameTheDialogReturns) {
#ifdef _WIN32
  // There "\" separates folders, as "/" does.
  static constexpr char kHostile[] = "bad|name\x01.bin";
#else
  static constexpr char kHostile[] = "bad\\name\x01.bin";
#endif
  // The dialog itself returns a name with a separator and a control character in it, inside the
  // scratch folder.
  answer_ = [this](const QString&) { return QDir(folder_.path()).filePath(kHostile); };
  ASSERT_NE(0u, startDownload("/bytes/10"));
  ASSERT_TRUE(waitForFinish());
  // The separator becomes '_' and the control character is dropped.
  EXPECT_EQ(FolderEntries(folder_.path()).join('|').toStdString(), "bad_name.bin");
}

TEST_F(DownloadViewTest, RefusesAddressesThatAreNotWebAddressesWithoutARequest) {
  for (const std::string& address :
       {std::string("file:///etc/passwd"), std::string("FILE:///etc/passwd"), std::string("javascript:alert(1)"),
        "ftp://" + server_.url("/bytes/10").substr(7), std::string("/etc/passwd"), std::string("bytes/10"),
        std::string("C:\\Windows\\notepad.exe"), std::string("http:/bytes/10"), std::string("")}) {
    const std::size_t before = completed_.size();
    view_.navigate(address);
    // Each refusal completes its navigation within navigate() itself, before any event runs.
    EXPECT_EQ(completed_.size(), before + 1) << "completes at once: " << address;
  }
  // Runs queued work once, so a request started late would still be counted.
  QApplication::processEvents();
  EXPECT_EQ(server_.requestCount(), 0);
  EXPECT_TRUE(proposals_.empty());
  EXPECT_EQ(rows(), 0);
}

TEST_F(DownloadViewTest, FollowsAddressesInAnyLetterCase) {
  std::string address = server_.url("/bytes/10");
  // Replaces the scheme's first four characters with "HtTp".
  address.replace(0, 4, "HtTp");
  navigateTo(address);
  ASSERT_TRUE(waitForFinish());
  EXPECT_TRUE(HoldsGeneratedBytes(inFolder("data.bin"), 10));
}

TEST_F(DownloadViewTest, DeclinedPromptLeavesNothingOnDisk) {
  answer_ = [](const QString&) { return QString(); };
  navigateTo(server_.url("/bytes/5000000"));
  // The prompt is shown once, and declining it adds no row.
  EXPECT_EQ(proposals_.size(), 1u);
  EXPECT_EQ(rows(), 0);
  EXPECT_TRUE(FolderEntries(folder_.path()).isEmpty());
  // The real download folder also stays empty.
  EXPECT_TRUE(FolderEntries(QStandardPaths::writableLocation(QStandardPaths::DownloadLocation)).isEmpty());
}

struct BreakCase {
  const char* name;
  std::string path;
  bool stall;  // the server goes silent instead of closing the connection

  friend void PrintTo(const BreakCase& c, std::ostream* out) { *out << c.path; }
};

class DownloadBreakTest : public DownloadViewTest, public ::testing::WithParamInterface<BreakCase> {};

TEST_P(DownloadBreakTest, KeepsThePartialFileAndResumesToTheWholeFileOnAClick) {
  constexpr std::uint64_t kSize = 3000000;
  // The same short transfer options the slow-prompt tests use, under which a held connection
  // counts as a break and not as a long wait.
  view_.setTransferOptions({std::chrono::seconds(5), std::chrono::seconds(1)});
  // No automatic retries, so the first break ends the job as Failed.
  view_.setRetryOptions({0});
  const DownloadId id = startDownload(GetParam().path + std::to_string(kSize));
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(waitForFinish());
  EXPECT_FALSE(finished_[0].succeeded);
  EXPECT_EQ(state(id), DownloadState::Failed);
  EXPECT_TRUE(stateText(id).startsWith(QString::fromUtf8("失败："))) << stateText(id).toStdString();
  // The failure text names the cause in Chinese, with no Latin letters.
  EXPECT_FALSE(stateText(id).contains(QRegularExpression("[A-Za-z]"))) << stateText(id).toStdString();
  EXPECT_EQ(entry(id).status.breaks, 1);
  EXPECT_FALSE(QFileInfo::exists(entry(id).target)) << "no truncated file under the final name";
  ASSERT_TRUE(QFileInfo::exists(partialPath(id)));
  // The partial file keeps exactly the half that arrived: 1,500,000 of 3,000,000 bytes.
  EXPECT_EQ(QFileInfo(partialPath(id)).size(), static_cast<qint64>(kSize / 2));

  // A held server must let go before the resume can finish.
  if (GetParam().stall) server_.release();
  view_.downloads()->resume(id);
  ASSERT_TRUE(waitForFinish(2));
  EXPECT_TRUE(finished_[1].succeeded) << stateText(id).toStdString();
  // One break in the first run shows in the finished text.
  EXPECT_EQ(stateText(id), QString::fromUtf8("已完成（中断 1 次后续传完成）"));
  EXPECT_TRUE(HoldsGeneratedBytes(entry(id).target, kSize));
  // Only the whole file, named after the address's last part, remains.
  EXPECT_EQ(FolderEntries(folder_.path()).join('|').toStdString(), std::to_string(kSize));
}

INSTANTIATE_TEST_SUITE_P(Breaks, DownloadBreakTest,
                         ::testing::Values(BreakCase{"ConnectionLost", "/cut/", false},
                                           BreakCase{"ConnectionLostRangeIgnored", "/cut-norange/", false},
                                           BreakCase{"Stalled", "/hold/", true}),
                         [](const auto& info) { return info.param.name; });

TEST_F(DownloadViewTest, RetriesByItselfShowingTheCountdownAndTheButtonSkipsIt) {
  // Retries are allowed and the first wait is 60 s, far longer than the test runs, so only the
  // click can end it.
  view_.setRetryOptions({5, std::chrono::seconds(60)});
  const DownloadId id = startDownload("/cut/3000000");
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(RunEventsUntil([&] { return state(id) == DownloadState::WaitingToRetry; }));
  // Lets the countdown run for a moment, so that its text has been shown at least once.
  KeepEventsGoingFor(300ms);
  const QString status = stateText(id);
  EXPECT_TRUE(status.startsWith(QString::fromUtf8("等待重试："))) << status.toStdString();
  // 300 ms into a 60 s wait, the countdown may read 60 or 59, depending on how it rounds.
  EXPECT_TRUE(status.contains(QString::fromUtf8("第 1 次中断，60 秒后重试")) ||
              status.contains(QString::fromUtf8("第 1 次中断，59 秒后重试"))) << status.toStdString();
  // Resuming skips the rest of the wait and finishes in the same job. The break count stays at
  // one.
  view_.downloads()->resume(id);
  ASSERT_TRUE(waitForFinish());
  EXPECT_TRUE(finished_[0].succeeded) << stateText(id).toStdString();
  EXPECT_EQ(entry(id).status.breaks, 1);
  EXPECT_TRUE(HoldsGeneratedBytes(entry(id).target, 3000000));
}

TEST_F(DownloadViewTest, ARetryWaitCanBePausedAndContinued) {
  view_.setRetryOptions({5, std::chrono::seconds(60)});
  const DownloadId id = startDownload("/cut/3000000");
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(RunEventsUntil([&] { return state(id) == DownloadState::WaitingToRetry; }));
  DownloadsWindow* window = view_.downloadsWindow();
  window->bringForward(id);
  // Space (暂停) ends the wait and keeps the partial file; 继续 goes on from it.
  QTest::keyClick(window->listView(), Qt::Key_Space);
  ASSERT_TRUE(RunEventsUntil([&] { return state(id) == DownloadState::Paused; })) << stateText(id).toStdString();
  EXPECT_TRUE(QFileInfo::exists(partialPath(id)));
  // A second Space continues from the partial file that was kept.
  QTest::keyClick(window->listView(), Qt::Key_Space);
  ASSERT_TRUE(RunEventsUntil([&] { return state(id) == DownloadState::Finished; })) << stateText(id).toStdString();
  EXPECT_TRUE(HoldsGeneratedBytes(entry(id).target, 3000000));
}

TEST_F(DownloadViewTest, ResumesWhatAnEarlierRunLeftAndSaysFromWhere) {
  constexpr std::uint64_t kSize = 3000000;
  const std::filesystem::path target = inFolder("3000000").toStdString();
  {
    // Writes the first half of the generated pattern as the partial file of the target "3000000".
    std::ofstream partial(PartialPathFor(target), std::ios::binary);
    for (std::uint64_t i = 0; i < kSize / 2; ++i) partial.put(testing::FileByte(i));
  }
  // A resume record for that partial file, whose last two figures are the whole size and the half
  // already on disk.
  ASSERT_TRUE(WriteResumeRecord(ResumeRecordPath(PartialPathFor(target)),
                                {"http://old/", "\"fixture-3000000\"", "", kSize, kSize / 2}));
  // A held download would stop at the half. Finishing without release() shows that it was asked
  // for the rest from the half onwards.
  const DownloadId id = startDownload("/hold/3000000");
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(waitForFinish());
  EXPECT_TRUE(finished_[0].succeeded) << stateText(id).toStdString();
  EXPECT_EQ(entry(id).status.resumedFrom, kSize / 2);
  // 1,500,000 bytes is 1.43 MiB, shown as 1.4.
  EXPECT_EQ(stateText(id), QString::fromUtf8("已完成（从 1.4 MiB 处续传）"));
  EXPECT_TRUE(HoldsGeneratedBytes(inFolder("3000000"), kSize));
  EXPECT_EQ(FolderEntries(folder_.path()).join('|').toStdString(), "3000000");
}

TEST_F(DownloadViewTest, OpenFolderShowsTheFileAndSaysSoWhenNoFileManagerAnswers) {
  QStringList shown;
  bool answer = true;
  // Records each file asked to be shown and calls the failure callback when answer is false.
  view_.setFileShower([&](const QString& file, std::function<void()> failed) {
    shown.append(file);
    if (!answer) failed();
  });
  const DownloadId id = startDownload("/bytes/1000");
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(waitForFinish());
  DownloadsWindow* window = view_.downloadsWindow();
  window->bringForward(id);
  // A double-click on a finished row does what 打开文件夹 does.
  emit window->listView()->doubleClicked(model().index(0));
  EXPECT_EQ(shown, QStringList{inFolder("data.bin")});

  answer = false;
  window->openFolder();
  QMessageBox* box = window->findChild<QMessageBox*>();
  // When showing fails, a message box under the window must name the file.
  ASSERT_NE(box, nullptr) << "never silent";
  EXPECT_TRUE(box->text().contains(inFolder("data.bin"))) << box->text().toStdString();
  box->close();
}

TEST_F(DownloadViewTest, QuickPauseAndContinueEndInTheLastClicksState) {
  // (A held download sends half, then holds; asked for the rest, it sends it at once.)
  DownloadsWindow* window = view_.downloadsWindow();
  const DownloadId paused = startDownload("/hold/3000000");
  ASSERT_NE(paused, 0u);
  // The held download stops at half of 3,000,000 bytes.
  ASSERT_TRUE(RunEventsUntil([&] { return entry(paused).status.done == 1500000; }));
  window->bringForward(paused);
  window->pauseOrResume();
  ASSERT_TRUE(RunEventsUntil([&] { return state(paused) == DownloadState::Paused; }));
  // Two clicks before the row has heard of the first: 继续, then 暂停.
  window->pauseOrResume();
  window->pauseOrResume();
  KeepEventsGoingFor(300ms);
  // Continue and then pause, with no time between them, ends Paused.
  EXPECT_EQ(state(paused), DownloadState::Paused) << stateText(paused).toStdString();

  // 暂停, then 继续, on a running row: it goes on to the whole file.
  const DownloadId running = startDownload("/hold/4000000");
  ASSERT_NE(running, 0u);
  ASSERT_TRUE(RunEventsUntil([&] { return entry(running).status.done == 2000000; }));
  window->bringForward(running);
  window->pauseOrResume();
  // The list already knows the coming state before the job reports back.
  EXPECT_EQ(view_.downloads()->stateAhead(running), DownloadState::Paused) << "before any push";
  window->pauseOrResume();
  // The second toggle cancels the pause before it lands, so the download goes on and the held
  // server sends the rest at once when asked.
  ASSERT_TRUE(RunEventsUntil([&] { return state(running) == DownloadState::Finished; }, 10s))
      << stateText(running).toStdString();
  EXPECT_TRUE(HoldsGeneratedBytes(inFolder("4000000"), 4000000));
  // Lets go of the first download, which is still held.
  server_.release();
}

TEST_F(DownloadViewTest, AQueuedDownloadSaysItWaitsAndCanBePaused) {
  TransferOptions options;
  // Only one download at a time, so the second one must wait its turn.
  options.downloadsAtOnce = 1;
  view_.setTransferOptions(options);
  const DownloadId first = startDownload("/hold/4000000");
  ASSERT_TRUE(RunEventsUntil([&] { return entry(first).status.done == 2000000; }));
  const DownloadId queued = startDownload("/bytes/1000");
  ASSERT_NE(queued, 0u);
  KeepEventsGoingFor(200ms);
  EXPECT_EQ(state(queued), DownloadState::Queued);
  EXPECT_EQ(stateText(queued), QString::fromUtf8("等待中"));

  DownloadsWindow* window = view_.downloadsWindow();
  window->bringForward(queued);
  // The first action of a queued row is Pause, and it can be used.
  EXPECT_EQ(window->rowMenu()->actions().first()->text(), QString::fromUtf8("暂停"));
  EXPECT_TRUE(window->rowMenu()->actions().first()->isEnabled());
  window->pauseOrResume();
  ASSERT_TRUE(RunEventsUntil([&] { return state(queued) == DownloadState::Paused; }));
  server_.release();
  ASSERT_TRUE(RunEventsUntil([&] { return state(first) == DownloadState::Finished; }));
  KeepEventsGoingFor(200ms);
  // When the running download ends, the paused queued row keeps its place and does not start.
  EXPECT_EQ(state(queued), DownloadState::Paused) << "a paused place in the queue does not start by itself";
  window->pauseOrResume();
  ASSERT_TRUE(RunEventsUntil([&] { return state(queued) == DownloadState::Finished; }));
  EXPECT_TRUE(HoldsGeneratedBytes(inFolder("data.bin"), 1000));
}

TEST_F(DownloadViewTest, CancelDuringTheTransferLeavesNothing) {
  const DownloadId id = startDownload("/hold/4000000");
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(RunEventsUntil([&] { return entry(id).status.done == 2000000; }));
  ASSERT_EQ(state(id), DownloadState::Transferring);
  // A cancel during the transfer removes the partial file as well.
  view_.downloads()->cancel(id);
  ASSERT_TRUE(waitForFinish());
  EXPECT_FALSE(finished_[0].succeeded);
  EXPECT_TRUE(FolderEntries(folder_.path()).isEmpty());
  // It stays in the list, and 重试 starts it again.
  EXPECT_EQ(stateText(id), QString::fromUtf8("已取消"));
  server_.release();
  // A Cancelled row starts again from the beginning, and the held server now sends the whole file.
  view_.downloads()->resume(id);
  ASSERT_TRUE(waitForFinish(2));
  EXPECT_TRUE(HoldsGeneratedBytes(inFolder("4000000"), 4000000));
}

TEST_F(DownloadViewTest, TheCloseButtonNeverStopsADownload) {
  const DownloadId id = startDownload("/hold/4000000");
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(RunEventsUntil([&] { return entry(id).status.done == 2000000; }));
  // Closing the downloads window only hides it.
  ClickCloseButton(view_.downloadsWindow());
  KeepEventsGoingFor(300ms);
  EXPECT_EQ(state(id), DownloadState::Transferring);
  EXPECT_TRUE(finished_.empty());
  server_.release();
  ASSERT_TRUE(waitForFinish());
  EXPECT_TRUE(finished_[0].succeeded);
  EXPECT_TRUE(HoldsGeneratedBytes(inFolder("4000000"), 4000000));
}

TEST_F(DownloadViewTest, ChoosingAFileAlreadyInTheListBringsItsRowForward) {
  // The first download targets held.bin and is held halfway.
  answer_ = [this](const QString&) { return inFolder("held.bin"); };
  const DownloadId held = startDownload("/hold/1000000");
  ASSERT_NE(held, 0u);
  answer_ = [this](const QString&) { return inFolder("other.bin"); };
  // A second file finishes meanwhile, which makes it the first entry in finished_.
  ASSERT_NE(0u, startDownload("/bytes/1000"));
  ASSERT_TRUE(waitForFinish());
  // The same target again, while the first still runs: no second download into its
  // partial file; the minimised list comes back with its row selected.
  view_.downloadsWindow()->showMinimized();
  answer_ = [this](const QString&) { return inFolder("held.bin"); };
  // Choosing held.bin again starts nothing: startDownload returns 0 and the row count stays at 2.
  EXPECT_EQ(startDownload("/hold/1000000"), 0u);
  EXPECT_FALSE(view_.downloadsWindow()->isMinimized());
  EXPECT_EQ(rows(), 2);
  const QModelIndexList selected = view_.downloadsWindow()->listView()->selectionModel()->selectedRows();
  ASSERT_EQ(selected.size(), 1);
  EXPECT_EQ(model().at(selected[0].row()).id, held);
  EXPECT_TRUE(IsActive(state(held)));
  // The running row's text is followed by a note that this file is already downloading.
  EXPECT_TRUE(stateText(held).endsWith(QString::fromUtf8("。这个文件已经在下载了"))) << stateText(held).toStdString();
  server_.release();
  // Waits for two finishes, the earlier file and now held.bin.
  ASSERT_TRUE(waitForFinish(2));
  EXPECT_TRUE(HoldsGeneratedBytes(inFolder("held.bin"), 1000000));
}

TEST_F(DownloadViewTest, APausedDownloadChosenAgainGoesOnAtOnceFromTheNewAddress) {
  answer_ = [this](const QString&) { return inFolder("file.bin"); };
  const DownloadId id = startDownload("/hold/4000000");
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(RunEventsUntil([&] { return entry(id).status.done == 2000000; }));
  view_.downloads()->pause(id);
  ASSERT_TRUE(RunEventsUntil([&] { return state(id) == DownloadState::Paused; }));
  // The same file, found again under another address (the old one may have expired): it
  // goes on with no click.
  const int ranges = server_.laterRangeRequestCount();
  // The same target under a new address adds no row; the old one takes the new address.
  EXPECT_EQ(startDownload("/bytes/4000000"), 0u);
  EXPECT_EQ(entry(id).url.toStdString(), server_.url("/bytes/4000000"));
  ASSERT_TRUE(RunEventsUntil([&] { return state(id) == DownloadState::Finished; })) << stateText(id).toStdString();
  // Goes on from the 2,000,000 bytes kept while paused.
  EXPECT_EQ(entry(id).status.resumedFrom, 2000000u);
  EXPECT_EQ(server_.laterRangeRequestCount(), ranges + 1);
  EXPECT_TRUE(HoldsGeneratedBytes(inFolder("file.bin"), 4000000));
}

TEST_F(DownloadViewTest, ARowWaitingToRetryChosenAgainGoesOnAtOnceFromTheNewAddress) {
  RetryOptions patient;
  // A two-minute first wait, so reaching Finished within 20 s shows that the new choice skipped
  // it.
  patient.firstWait = std::chrono::minutes(2);
  view_.setRetryOptions(patient);
  answer_ = [this](const QString&) { return inFolder("file.bin"); };
  const DownloadId id = startDownload("/cut/3000000");
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(RunEventsUntil([&] { return state(id) == DownloadState::WaitingToRetry; }));
  // The new address resumes the waiting row in place.
  EXPECT_EQ(startDownload("/bytes/3000000"), 0u);
  ASSERT_TRUE(RunEventsUntil([&] { return state(id) == DownloadState::Finished; }, 20s)) << stateText(id).toStdString();
  EXPECT_EQ(entry(id).url.toStdString(), server_.url("/bytes/3000000"));
  EXPECT_TRUE(HoldsGeneratedBytes(inFolder("file.bin"), 3000000));
  // The break before the new choice still counts in the finished text.
  EXPECT_EQ(stateText(id), QString::fromUtf8("已完成（中断 1 次后续传完成）"));
}

TEST_F(DownloadViewTest, CancelAfterAFailureRemovesThePartialFile) {
  view_.setRetryOptions({0});
  const DownloadId id = startDownload("/cut/100000");
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(waitForFinish());
  // After the failure, the partial file is still there.
  EXPECT_FALSE(FolderEntries(folder_.path()).isEmpty());
  view_.downloads()->cancel(id);
  // Cancelling a Failed row clears the folder, which may happen later through the event loop.
  EXPECT_TRUE(RunEventsUntil([&] { return FolderEntries(folder_.path()).isEmpty(); }));
}

TEST_F(DownloadViewTest, APartialFileDeletedMidwaySaysSoAndResumingStartsOver) {
  // Wine keeps the name until the file is closed, so the removal cannot be seen there.
  if (testing::UnderWine()) GTEST_SKIP() << "Wine keeps a removed file's name until its last handle closes";
  const DownloadId id = startDownload("/hold/4000000");
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(RunEventsUntil([&] { return entry(id).status.done == 2000000; }));
  // Removes the partial file while the job still writes to it.
  std::filesystem::remove(partialPath(id).toStdString());
  ASSERT_TRUE(waitForFinish());
  EXPECT_EQ(state(id), DownloadState::Failed);
  EXPECT_EQ(stateText(id), QString::fromUtf8("失败：下载中的临时文件被删除（继续会从头重新下载）"));
  // Without its partial file, the row's done bytes are reset to zero.
  EXPECT_EQ(entry(id).status.done, 0u) << "the bytes received are gone";
  EXPECT_TRUE(FolderEntries(folder_.path()).isEmpty());
  server_.release();
  view_.downloads()->resume(id);
  ASSERT_TRUE(waitForFinish(2));
  EXPECT_TRUE(finished_[1].succeeded);
  // Continuing starts over from zero, not from the 2,000,000 bytes that were received.
  EXPECT_EQ(entry(id).status.resumedFrom, 0u);
  EXPECT_TRUE(HoldsGeneratedBytes(inFolder("4000000"), 4000000));
}

TEST_F(DownloadViewTest, RunsDownloadsSideBySide) {
  answer_ = [this](const QString&) { return inFolder("held.bin"); };
  const DownloadId held = startDownload("/hold/1000000");
  ASSERT_NE(held, 0u);
  answer_ = [this](const QString&) { return inFolder("second.bin"); };
  ASSERT_NE(0u, startDownload("/bytes/1000000"));
  // The second file finishes while the held one still runs.
  ASSERT_TRUE(waitForFinish(1));
  EXPECT_EQ(finished_[0].path, inFolder("second.bin"));
  EXPECT_TRUE(IsActive(state(held)));
  server_.release();
  ASSERT_TRUE(waitForFinish(2));
  EXPECT_TRUE(HoldsGeneratedBytes(inFolder("held.bin"), 1000000));
  EXPECT_TRUE(HoldsGeneratedBytes(inFolder("second.bin"), 1000000));
}

TEST_F(DownloadViewTest, WaitsForASlowAnswerToThePrompt) {
  // Slower than the stall limit, with the window's events held up: the body goes on
  // arriving meanwhile, and the wait is no stall.
  view_.setTransferOptions({std::chrono::seconds(5), std::chrono::seconds(1)});
  answer_ = [this](const QString& proposed) {
    // Blocks the thread, and with it the event loop, for 2.5 s. That is longer than the 1 s limit
    // from the options above.
    QThread::msleep(2500);
    return inFolder(QFileInfo(proposed).fileName());
  };
  ASSERT_NE(0u, startDownload("/bytes/3000000"));
  ASSERT_TRUE(waitForFinish());
  // On failure, the row's state text goes into the message.
  EXPECT_TRUE(finished_[0].succeeded) << StateText(model().at(0)).toStdString();
  EXPECT_TRUE(HoldsGeneratedBytes(inFolder("data.bin"), 3000000));
}

TEST_F(DownloadViewTest, DeclinedPromptAfterPartOfTheBodyLeavesNothing) {
  answer_ = [](const QString&) {
    // The user declines once the body has been arriving for a while.
    KeepEventsGoingFor(500ms);
    return QString();
  };
  navigateTo(server_.url("/hold/4000000"));
  EXPECT_EQ(proposals_.size(), 1u);
  EXPECT_EQ(rows(), 0);
  EXPECT_TRUE(FolderEntries(folder_.path()).isEmpty());
  EXPECT_TRUE(FolderEntries(QStandardPaths::writableLocation(QStandardPaths::DownloadLocation)).isEmpty());
  // No unnamed temporary file holds part of the body after the decline.
  EXPECT_TRUE(AnonymousFileSizes().empty()) << "nothing in a temporary file either";
}

struct SlowPromptCase {
  const char* name;
  std::uint64_t size;

  friend void PrintTo(const SlowPromptCase& c, std::ostream* out) { *out << c.size << " bytes"; }
};

class DownloadSlowPromptTest : public DownloadViewTest, public ::testing::WithParamInterface<SlowPromptCase> {};

TEST_P(DownloadSlowPromptTest, TheBodyKeepsArrivingWhileTheUserChooses) {
  // The server drops a connection it cannot send on for 1 s; the user takes 2 s.
  FixtureServer impatient(std::chrono::seconds(1));
  view_.setTransferOptions({std::chrono::seconds(5), std::chrono::seconds(1)});
  answer_ = [this](const QString& proposed) {
    // Runs events for 2 s, so the body can be read while the dialog is open.
    KeepEventsGoingFor(2000ms);
    return inFolder(QFileInfo(proposed).fileName());
  };
  navigateTo(impatient.url("/bytes/" + std::to_string(GetParam().size)));
  ASSERT_TRUE(waitForFinish());
  ASSERT_EQ(rows(), 1);
  EXPECT_TRUE(finished_[0].succeeded) << StateText(model().at(0)).toStdString();
  EXPECT_TRUE(HoldsGeneratedBytes(inFolder("data.bin"), GetParam().size));
  EXPECT_EQ(FolderEntries(folder_.path()).join('|').toStdString(), "data.bin");
  // The body read meanwhile leaves no unnamed temporary file behind.
  EXPECT_TRUE(AnonymousFileSizes().empty());
}

INSTANTIATE_TEST_SUITE_P(SlowPrompts, DownloadSlowPromptTest,
                         ::testing::Values(SlowPromptCase{"WholeFileArrivesMeanwhile", 100000},
                                           // More than the loopback socket buffers hold.
                                           SlowPromptCase{"ServerWouldDropTheConnection", 32ULL * 1024 * 1024}),
                         [](const auto& info) { return info.param.name; });

TEST_F(DownloadViewTest, MakesAMissingDownloadFolderOrProposesTheHomeFolder) {
  const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
  // Declines every prompt. Only the proposals are checked.
  answer_ = [](const QString&) { return QString(); };

  // Removes the empty download folder; the next prompt must make it again.
  ASSERT_TRUE(QDir().rmdir(downloads));
  navigateTo(server_.url("/bytes/10"));
  EXPECT_TRUE(QFileInfo(downloads).isDir());
  EXPECT_EQ(proposals_.back(), QDir(downloads).filePath("data.bin"));

  // A file where the folder should be: it cannot be made.
  ASSERT_TRUE(QDir().rmdir(downloads));
  // A plain file at the folder's path, so the folder cannot be made.
  QFile blocker(downloads);
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  navigateTo(server_.url("/bytes/10"));
  // The proposal falls back to the home folder.
  EXPECT_EQ(proposals_.back(), QDir(QDir::homePath()).filePath("data.bin"));
  // Puts the download folder back for later tests.
  EXPECT_TRUE(blocker.remove());
  EXPECT_TRUE(QDir().mkpath(downloads));
}

TEST_F(DownloadViewTest, FollowsAMetaRefreshToAFile) {
  ASSERT_NE(0u, startDownload("/refresh"));
  ASSERT_TRUE(waitForFinish());
  EXPECT_TRUE(HoldsGeneratedBytes(inFolder("data.bin"), 1000));
  // The refresh leads to the file within a single completed navigation.
  EXPECT_EQ(completed_.size(), 1u);
}

TEST_F(DownloadViewTest, PagesRedirectLoopsAndErrorsSaveNothing) {
  for (const char* path : {"/page", "/refresh-loop", "/loop", "/to-file", "/missing"}) {
    navigateTo(server_.url(path));
  }
  EXPECT_TRUE(proposals_.empty());
  EXPECT_EQ(rows(), 0);
  EXPECT_TRUE(FolderEntries(folder_.path()).isEmpty());
  // The page and three refresh hops; the loop's first request and ten redirects.
  EXPECT_EQ(server_.requestCount(), 1 + 4 + 11 + 1 + 1);
}

TEST_F(DownloadViewTest, SaysInChineseThatASiteWithAnUntrustedCertificateWasRefused) {
#ifdef _WIN32
  GTEST_SKIP() << "Schannel under Wine accepts any certificate: certificate checks are tested on Linux";
#else
  using testing::ServerCertificate;
  using testing::TlsTestServer;
  for (const ServerCertificate certificate : {ServerCertificate::SelfSigned, ServerCertificate::OtherHost}) {
    // Counts the requests the site's handler receives.
    std::atomic<int> requests = 0;
    TlsTestServer site(
        [&requests](httplib::Server& routes) {
          routes.Get("/f.bin", [&requests](const httplib::Request&, httplib::Response& response) {
            ++requests;
            response.set_content("data", "application/octet-stream");
          });
        },
        certificate);
    TransferOptions options;
    // Trusts this server's authority file, so a certificate that is self-signed or names another
    // host is what gets refused.
    options.caFile = site.authorityFile();
    view_.setTransferOptions(options);
    const std::string address = site.Url() + "/f.bin";
    navigateTo(address);

    QMessageBox* box = nullptr;
    // Waits for a visible message box among the top-level windows.
    ASSERT_TRUE(RunEventsUntil([&] {
      for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* candidate = qobject_cast<QMessageBox*>(widget); candidate && candidate->isVisible()) box = candidate;
      }
      return box != nullptr;
    }));
    EXPECT_EQ(box->text(), QStringLiteral("网站的安全证书不受信任，已停止下载：") + QString::fromStdString(address));
    // The message does not block the rest of the program.
    EXPECT_EQ(box->windowModality(), Qt::NonModal);
    box->close();
    // The refusal happens before any request reaches the handler.
    EXPECT_EQ(requests, 0);
    EXPECT_TRUE(proposals_.empty());
    EXPECT_EQ(rows(), 0);
    EXPECT_TRUE(FolderEntries(folder_.path()).isEmpty());
  }
#endif
}

// The visible message box under the view, if there is one.
QMessageBox* ShownMessage() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) return box;
  }
  return nullptr;
}

struct NoFileCase {
  const char* name;
  // The raw answer the server gives, and the reason the message must give for it.
  testing::ScriptedResponse answer;
  QString reason;
  friend void PrintTo(const NoFileCase& c, std::ostream* out) { *out << c.name; }
};

// A raw answer with the given status line, one Content-Type header and the given body.
testing::ScriptedResponse Answer(const std::string& status, const std::string& type, std::string body) {
  testing::ScriptedResponse answer;
  answer.status = status;
  answer.headers = {"Content-Type: " + type};
  answer.body = std::move(body);
  return answer;
}

class NoFileTest : public DownloadViewTest, public ::testing::WithParamInterface<NoFileCase> {};

TEST_P(NoFileTest, TellsWhyInAMessageThatLeavesTheWindowUsable) {
  // The server gives the same scripted answer to every request.
  testing::RawHttpServer site(GetParam().answer);
  TransferOptions options;
  // A 10 ms first wait, so retries of an answer that stays busy end quickly.
  options.retry.firstWait = std::chrono::milliseconds(10);
  view_.setTransferOptions(options);
  const std::string address = site.Url() + "/f.bin";
  navigateTo(address);
  QMessageBox* box = nullptr;
  ASSERT_TRUE(RunEventsUntil([&] { return (box = ShownMessage()) != nullptr; }));
  // The message is the reason, a full-width colon and the address.
  EXPECT_EQ(box->text(), GetParam().reason + QStringLiteral("：") + QString::fromStdString(address));
  EXPECT_EQ(box->windowModality(), Qt::NonModal);
  // No modal widget is active.
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "the main window still takes clicks";
  box->close();
  EXPECT_TRUE(proposals_.empty());
  EXPECT_EQ(rows(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, NoFileTest,
    ::testing::Values(
        NoFileCase{"BusyEveryTime", Answer("HTTP/1.1 503 Service Unavailable", "text/html", "busy"),
                   QString::fromUtf8("网站暂时无法提供文件（HTTP 503）")},
        NoFileCase{"NotFound", Answer("HTTP/1.1 404 Not Found", "text/html", "gone"),
                   QString::fromUtf8("网站拒绝提供文件（HTTP 404）")},
        NoFileCase{"APageWithoutAFile", Answer("HTTP/1.1 200 OK", "text/html", "<html>hello</html>"),
                   QString::fromUtf8("这个地址打开的是网页，不是文件")},
        NoFileCase{"NotHttpAtAll", Answer("SSH-2.0-OpenSSH_9.2", "x", ""), QString::fromUtf8("连接中断")}),
    [](const auto& info) { return info.param.name; });

TEST_F(DownloadViewTest, TheFirstRequestOfAFileIsRetriedLikeADownload) {
  std::atomic<int> requests = 0;
  testing::RawHttpServer site([&](const std::string&) {
    // Answers 503 to the first two requests and the file to the third.
    if (requests++ < 2) return Answer("HTTP/1.1 503 Service Unavailable", "text/html", "busy");
    testing::ScriptedResponse file = Answer("HTTP/1.1 200 OK", "application/octet-stream", "the file");
    file.headers.push_back("Content-Disposition: attachment; filename=\"f.bin\"");
    return file;
  });
  TransferOptions options;
  options.retry.firstWait = std::chrono::milliseconds(10);
  view_.setTransferOptions(options);
  navigateTo(site.Url() + "/f.bin");
  ASSERT_TRUE(waitForFinish());
  EXPECT_TRUE(finished_[0].succeeded);
  // Two retries and then the file: three requests.
  EXPECT_EQ(requests, 3);
  // Retries that end in success show no message.
  EXPECT_EQ(ShownMessage(), nullptr);
}

TEST(DownloadResultTextTest, EveryResultReadsInChinese) {
  // Walks every code from Saved to NoAddressOnPage by its number.
  for (int code = static_cast<int>(DownloadCode::Saved); code <= static_cast<int>(DownloadCode::NoAddressOnPage); ++code) {
    // Details as the job gives them: a status, sizes in bytes, a path, a system error.
    const DownloadResult result{static_cast<DownloadCode>(code),
                                code == static_cast<int>(DownloadCode::NotEnoughSpace) ? "1073741824 1048576" : "503",
                                ENOSPC};
    const QString text = DownloadResultText(result);
    EXPECT_FALSE(text.isEmpty()) << code;
    // "HTTP" and the units of sizes are the only Latin letters a user reads.
    EXPECT_FALSE(QString(text).remove(QRegularExpression("HTTP|[KMGT]iB")).contains(QRegularExpression("[A-Za-z]{2,}")))
        << code << ": " << text.toStdString();
  }
  // 1073741824 bytes is 1.0 GiB and 1048576 is 1.0 MiB.
  EXPECT_EQ(DownloadResultText({DownloadCode::NotEnoughSpace, "1073741824 1048576"}),
            QString::fromUtf8("磁盘空间不足：需要 1.0 GiB，只有 1.0 MiB 可用"));
  // ENOENT for a write reads as the folder no longer existing.
  EXPECT_EQ(DownloadResultText({DownloadCode::WriteFailed, "/gone/x.part", ENOENT}),
            QString::fromUtf8("无法写入 /gone/x.part：文件夹已不存在"));
}

// The main window with its downloads: the quit question, a restart, Ctrl+J. Each run of
// the program is a main window of its own over the same data folder.
class ProgramRunTest : public DownloadViewTest {
 protected:
  // The first run starts with the fixture, so each test begins with a main window.
  ProgramRunTest() { run_.start(); }

  // A download of /hold/4000000, once its first half is in.
  bool startHeldDownload() {
    // True only when the one row has its first half in and nothing has finished.
    const std::size_t before = finished_.size();
    run_.window().downloadView()->navigate(server_.url("/hold/4000000"));
    return RunEventsUntil([&] { return run_.list().model()->rowCount() == 1 && run_.first().status.done == 2000000; }) &&
           finished_.size() == before;
  }

  // Both addresses are the fixture server's. The list folder and the download folder are the
  // fixture's, so every run of the program shares them. The hook connects each new window's
  // downloadFinished to finished_.
  testing::ProgramRun run_{{server_.url(""), server_.url("")}, listFolder_.path(), folder_.path(),
                           [this](MainWindow& window) {
                             QObject::connect(window.downloadView(), &DownloadView::downloadFinished,
                                              [this](const QString& path, bool succeeded) {
                                                finished_.push_back({path, succeeded});
                                              });
                           }};
};

TEST_F(ProgramRunTest, SayingNoKeepsTheDownloadsRunning) {
  ASSERT_TRUE(startHeldDownload());
  // Declining the quit question keeps the window open.
  EXPECT_FALSE(run_.window().close());
  ASSERT_EQ(run_.asked().size(), 1u);
  // The question lists the running targets by their full paths.
  EXPECT_EQ(run_.asked()[0], QStringList{inFolder("4000000")}) << "the question names what runs, and where";
  EXPECT_TRUE(run_.window().isVisible());
  EXPECT_TRUE(IsActive(run_.first().status.state));
  server_.release();
  ASSERT_TRUE(RunEventsUntil([&] { return run_.first().status.state == DownloadState::Finished; }));
  EXPECT_TRUE(HoldsGeneratedBytes(inFolder("4000000"), 4000000));
  // With nothing running, closing asks no question.
  EXPECT_TRUE(run_.window().close()) << "nothing runs: no question";
  EXPECT_EQ(run_.asked().size(), 1u);
}

TEST_F(ProgramRunTest, AfterQuittingTheDownloadComesBackPausedAndOneClickFinishesItWithARange) {
  ASSERT_TRUE(startHeldDownload());
  // Answers the next quit question with yes.
  run_.answerQuit(true);
  EXPECT_TRUE(run_.window().close());
  // Waits up to 30 s for the downloads to stop and their records to be written.
  ASSERT_TRUE(run_.window().downloadView()->finishDownloads(std::chrono::steady_clock::now() + std::chrono::seconds(30)));
  EXPECT_EQ(run_.first().status.state, DownloadState::Paused);
  const std::filesystem::path partial = (run_.first().target + ".part").toStdString();
  const auto record = ReadResumeRecord(ResumeRecordPath(partial));
  ASSERT_TRUE(record);
  // The record confirms exactly the 2,000,000 bytes on disk, and those bytes are the right ones.
  EXPECT_EQ(record->confirmed, 2000000u);
  EXPECT_EQ(std::filesystem::file_size(partial), 2000000u);
  EXPECT_TRUE(testing::HoldsGeneratedBytes(partial, 2000000));
  run_.end();

  // The next run: the entry is back, paused, shown, and nothing started by itself.
  const int requestsBefore = server_.requestCount();
  run_.start();
  ASSERT_EQ(run_.list().model()->rowCount(), 1);
  EXPECT_EQ(run_.first().status.state, DownloadState::Paused);
  EXPECT_EQ(StateText(run_.first()), QString::fromUtf8("已暂停"));
  EXPECT_EQ(run_.first().status.done, 2000000u);
  EXPECT_EQ(run_.first().url.toStdString(), server_.url("/hold/4000000"));
  DownloadsWindow* downloads = run_.window().downloadView()->downloadsWindow();
  EXPECT_TRUE(RunEventsUntil([&] { return downloads->isVisible(); }, 5s));
  KeepEventsGoingFor(200ms);
  EXPECT_EQ(server_.requestCount(), requestsBefore);
  // The downloads window shows without taking focus from the main window.
  EXPECT_EQ(QApplication::activeWindow(), &run_.window()) << "the list does not take the keyboard at start";

  // One click: 继续 on the row.
  server_.release();
  downloads->bringForward(run_.first().id);
  downloads->pauseOrResume();
  ASSERT_TRUE(RunEventsUntil([&] {
    return run_.first().status.state == DownloadState::Finished;
  }))
      << StateText(run_.first()).toStdString();
  EXPECT_TRUE(HoldsGeneratedBytes(inFolder("4000000"), 4000000));
  // One range request, from the 2,000,000 bytes, finishes the file.
  EXPECT_EQ(server_.laterRangeRequestCount(), 1);
  EXPECT_EQ(FolderEntries(folder_.path()).join('|').toStdString(), "4000000");
}

TEST_F(ProgramRunTest, TheBreaksOfAnEarlierRunStillCountAfterARestart) {
  // No retries, so the cut leaves a Failed row with one break.
  run_.window().downloadView()->setRetryOptions({0});
  run_.window().downloadView()->navigate(server_.url("/cut/3000000"));
  ASSERT_TRUE(RunEventsUntil([&] {
    return run_.list().model()->rowCount() == 1 && run_.first().status.state == DownloadState::Failed;
  }));
  EXPECT_EQ(run_.first().status.breaks, 1);
  EXPECT_TRUE(run_.window().close()) << "nothing runs: no question";
  run_.end();

  run_.start();
  ASSERT_EQ(run_.list().model()->rowCount(), 1);
  EXPECT_EQ(run_.first().status.breaks, 1);
  // Continues in the new run from the kept partial file.
  run_.list().resume(run_.first().id);
  ASSERT_TRUE(RunEventsUntil([&] {
    return run_.first().status.state == DownloadState::Finished;
  }))
      << StateText(run_.first()).toStdString();
  // The new job's own break count starts at zero. The one break shown is the one carried over from
  // the list.
  EXPECT_EQ(run_.first().status.breaks, 1) << "the engine's new download starts at none; the list adds what it knew";
  EXPECT_EQ(StateText(run_.first()), QString::fromUtf8("已完成（中断 1 次后续传完成）"));
  EXPECT_TRUE(HoldsGeneratedBytes(inFolder("3000000"), 3000000));
}

// Quitting while the disk hangs: a child process of this program runs the quit with every
// sync held by a preloaded shim, from before the quit question is answered until after the
// windows are gone; the child's checks decide the test.
constexpr char kSyncGate[] = "VANTREL_SYNC_GATE";

// Opens the file for writing and closes it at once, leaving an empty file at the path.
void Touch(const QString& path) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
}

// Disabled, so it runs only when QuitTest starts it in a child process with the gate variable set.
TEST_F(ProgramRunTest, DISABLED_QuitChild) {
  const QString gate = qEnvironmentVariable(kSyncGate);
  // Without the gate path, the hold cannot be controlled.
  ASSERT_FALSE(gate.isEmpty());
  TransferOptions options;
  // Checkpoints every 100 ms, so a sync soon reaches the held disk.
  options.checkpointInterval = std::chrono::milliseconds(100);  // a sync soon, for the gate to hold
  run_.window().downloadView()->setTransferOptions(options);
  // Three held downloads with the byte count of each one's half.
  const std::vector<std::pair<std::string, std::uint64_t>> files = {
      {"/hold/4000000", 2000000}, {"/hold/3000000", 1500000}, {"/hold/2000000", 1000000}};
  for (const auto& [path, half] : files) run_.window().downloadView()->navigate(server_.url(path));
  ASSERT_TRUE(RunEventsUntil([&] {
    if (run_.list().model()->rowCount() != 3) return false;
    for (const DownloadEntry& entry : run_.list().model()->entries()) {
      // Every row must have reached exactly half of its total.
      if (entry.status.done * 2 != static_cast<std::uint64_t>(entry.status.total)) return false;
    }
    return true;
  }));
  DownloadsWindow* downloads = run_.window().downloadView()->downloadsWindow();
  ASSERT_TRUE(downloads->isVisible());

  // The disk hangs: the engine's loop waits in a sync of its own.
  Touch(gate);
  // The ".held" file beside the gate shows that a sync is now being held.
  ASSERT_TRUE(RunEventsUntil([&] { return QFileInfo::exists(gate + ".held"); }, 10s));
  // Should the window wait on the disk after all, the disk comes back after a while, so
  // that the check below fails rather than the test hanging.
  std::thread unblock([gate] {
    // Lets go after at most 8 s, or earlier once the test removes the gate itself.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(8);
    while (QFileInfo::exists(gate) && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    QFile::remove(gate);
  });
  run_.answerQuit(true);
  EXPECT_TRUE(run_.window().close());
  EXPECT_FALSE(run_.window().isVisible());
  EXPECT_FALSE(downloads->isVisible());
  // The gate is still there, so the windows closed without waiting for the disk.
  EXPECT_TRUE(QFileInfo::exists(gate)) << "the windows closed while the disk still held every sync";
  // A 300 ms deadline fails while syncs are held, because the records cannot be written yet.
  EXPECT_FALSE(run_.window().downloadView()->finishDownloads(std::chrono::steady_clock::now() + std::chrono::milliseconds(300)))
      << "the disk holds the records";

  // The disk comes back: every record and the list are written before the program ends.
  QFile::remove(gate);
  unblock.join();
  // With the disk back, all downloads finish within 60 s.
  ASSERT_TRUE(run_.window().downloadView()->finishDownloads(std::chrono::steady_clock::now() + std::chrono::seconds(60)));
  for (const DownloadEntry& entry : run_.list().model()->entries()) {
    EXPECT_EQ(entry.status.state, DownloadState::Paused);
    const auto record = ReadResumeRecord(ResumeRecordPath((entry.target + ".part").toStdString()));
    ASSERT_TRUE(record) << entry.target.toStdString();
    // Each record confirms exactly half of its total.
    EXPECT_EQ(record->confirmed * 2, static_cast<std::uint64_t>(entry.status.total)) << entry.target.toStdString();
  }
  const LoadedDownloadList kept = LoadDownloadList(DownloadListPath(listFolder_.path()));
  ASSERT_EQ(kept.entries.size(), 3u);
  // The kept list holds all three rows, each Paused.
  for (const DownloadEntry& entry : kept.entries) EXPECT_EQ(entry.status.state, DownloadState::Paused);
  server_.release();
}

TEST(QuitTest, TheWindowsCloseAtOnceWhileTheDiskHoldsEverySync) {
#ifdef _WIN32
  GTEST_SKIP() << "the hung disk is a library preloaded into the child, which Windows has no way of";
#else
  QTemporaryDir scratch;
  // Loads the sync shim into the child and passes it the gate's path in the scratch folder.
  std::vector<std::string> variables = testing::PreloadVariables(VANTREL_SYNC_SHIM);
  variables.push_back(std::string(kSyncGate) + "=" + scratch.filePath("gate").toStdString());
  // The child's exit code decides this test.
  EXPECT_EQ(testing::RunThisTest("ProgramRunTest.DISABLED_QuitChild", variables), 0)
      << "the child's checks failed: see its output above";
#endif
}

TEST_F(ProgramRunTest, ControlJShowsTheListWithoutAddingAControlToTheMainWindow) {
  // Counts the visible widgets inside the main window, not those of other top-level windows.
  const auto visibleControls = [this] {
    int count = 0;
    for (const QWidget* widget : run_.window().findChildren<QWidget*>()) {
      count += widget->window() == &run_.window() && widget->isVisible() ? 1 : 0;
    }
    return count;
  };
  const int before = visibleControls();
  run_.window().activateWindow();
  // Makes the main window active, so the shortcut reaches it.
  QApplication::setActiveWindow(&run_.window());
  QTest::keyClick(&run_.window(), Qt::Key_J, Qt::ControlModifier);
  DownloadsWindow* downloads = run_.window().downloadView()->downloadsWindow();
  EXPECT_TRUE(downloads->isVisible());
  EXPECT_EQ(downloads->windowTitle(), QString::fromUtf8("下载"));
  // Showing the downloads window adds no visible control to the main window.
  EXPECT_EQ(visibleControls(), before);
  // Closing the list leaves the program running; closing the main window ends it.
  downloads->close();
  // The main window stays open after the downloads window closes.
  EXPECT_TRUE(run_.window().isVisible());
}

}  // namespace
}  // namespace vantrel
