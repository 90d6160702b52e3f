// What the program asks of the Windows desktop, under Wine: the calls whose effect Wine
// cannot show (the execution state, the taskbar button, Explorer) go to stand-ins of the
// test's own, which record them; the named pipe of the one-instance rule is Wine's own.
#include <winsock2.h>  // before windows.h, as the test servers' library needs it

#include <QApplication>
#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <utility>
#include <vector>

#include "app/desktop/show_in_file_manager.h"
#include "app/desktop/single_instance.h"
#include "app/desktop/sleep_keeper_windows.h"
#include "app/desktop/taskbar_progress_windows.h"
#include "app/desktop/windows_desktop_calls_windows.h"
#include "app/downloads/download_list.h"
#include "download/resume_record.h"
#include "tests/download/fixture_server.h"
#include "tests/support/qt_events.h"

namespace vantrel {
namespace {

using namespace std::chrono_literals;
using testing::KeepEventsGoingFor;
using testing::RunEventsUntil;

constexpr auto kPatience = 15s;

// Puts stand-ins into the table for one test and the platform's calls back after it.
class StandInCalls {
 public:
  StandInCalls() : kept_(DesktopCalls()) {}
  ~StandInCalls() { DesktopCalls() = kept_; }

 private:
  WindowsDesktopCalls kept_;
};

struct ButtonCall {
  TBPFLAG state;
  ULONGLONG done;  // of kTaskbarScale; state calls leave it at 0
  bool operator==(const ButtonCall&) const = default;
};

class RecordingButton : public TaskbarButton {
 public:
  explicit RecordingButton(std::vector<ButtonCall>* calls) : calls_(calls) {}
  void setProgressState(TBPFLAG state) override { calls_->push_back({state, 0}); }
  void setProgressValue(ULONGLONG done, ULONGLONG total) override {
    EXPECT_EQ(total, kTaskbarScale);
    calls_->push_back({TBPF_NORMAL, done});
  }

 private:
  std::vector<ButtonCall>* calls_;
};

TEST(TaskbarShowingTest, StateAndShareFollowTheRunningDownloads) {
  struct Case {
    const char* what;
    OverallProgress progress;
    int failed;
    TaskbarShowing expected;
  };
  const Case cases[] = {
      {"nothing runs", {0, false, -1, 0}, 0, {TBPF_NOPROGRESS, 0}},
      {"nothing runs, a failure in the list", {0, false, -1, 0}, 1, {TBPF_NOPROGRESS, 0}},
      {"bytes flow", {2, true, 0.4213, 1000}, 0, {TBPF_NORMAL, 421}},
      {"sizes unknown", {1, true, -1, 1000}, 0, {TBPF_INDETERMINATE, 0}},
      {"every one waits for its next try", {1, false, 0.5, 0}, 0, {TBPF_PAUSED, 500}},
      {"a failure beside those that run", {1, true, 0.25, 10}, 1, {TBPF_ERROR, 250}},
      {"done to the last byte", {1, true, 1.0, 10}, 0, {TBPF_NORMAL, 1000}},
  };
  for (const Case& c : cases) {
    const TaskbarShowing showing = TaskbarShowingOf(c.progress, c.failed);
    EXPECT_EQ(showing.state, c.expected.state) << c.what;
    EXPECT_EQ(showing.done, c.expected.done) << c.what;
  }
}

TEST(TaskbarProgressTest, TheButtonFollowsTheBytesAFewTimesASecondAndIsClearedWhenNothingRuns) {
  const StandInCalls standIns;
  std::vector<ButtonCall> calls;
  HWND asked = nullptr;
  DesktopCalls().taskbarButton = [&](HWND window) {
    asked = window;
    return std::make_unique<RecordingButton>(&calls);
  };
  QWidget window;
  DownloadListModel model;
  TaskbarProgress progress(&model, &window);
  EXPECT_EQ(asked, reinterpret_cast<HWND>(window.winId()));

  DownloadEntry running;
  running.id = 1;
  running.target = "C:/a.bin";
  running.status.state = DownloadState::Transferring;
  running.status.total = 1000;
  model.prepend(running);
  QElapsedTimer clock;
  clock.start();
  for (int step = 1; step <= 50; ++step) {
    running.status.done = static_cast<std::uint64_t>(step * 10);
    model.update(1, running.status);
    QApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::msleep(18);
  }
  ASSERT_TRUE(RunEventsUntil([&] { return !calls.empty() && calls.back() == ButtonCall{TBPF_NORMAL, 500}; }, kPatience));
  const double seconds = static_cast<double>(clock.elapsed()) / 1000;
  // A state call first, then one value call per update.
  EXPECT_LE(calls.size(), static_cast<std::size_t>(seconds * 4) + 3) << seconds;
  EXPECT_EQ(calls.front(), (ButtonCall{TBPF_NORMAL, 0}));

  running.status.state = DownloadState::Finished;
  running.status.done = 1000;
  model.update(1, running.status);
  ASSERT_TRUE(RunEventsUntil([&] { return calls.back() == ButtonCall{TBPF_NOPROGRESS, 0}; }, kPatience));
  const std::size_t cleared = calls.size();
  model.update(1, running.status);  // nothing new: nothing asked
  KeepEventsGoingFor(600ms);
  EXPECT_EQ(calls.size(), cleared);
}

DownloadState StateOf(DownloadList& list, DownloadId id) {
  return list.model()->find(id)->status.state;
}

class SleepKeeperTest : public ::testing::Test {
 protected:
  SleepKeeperTest() {
    DesktopCalls().setThreadExecutionState = [this](EXECUTION_STATE state) {
      states_.push_back(state);
      return EXECUTION_STATE{ES_CONTINUOUS};
    };
  }
  bool holding() const { return !states_.empty() && states_.back() == (ES_CONTINUOUS | ES_SYSTEM_REQUIRED); }
  bool letGo() const { return !states_.empty() && states_.back() == ES_CONTINUOUS; }

  // Windows tells each top-level window of a sleep and of the wake; the message loop hands
  // it to the program's filters.
  static void tell(WPARAM event) {
    ASSERT_TRUE(::PostThreadMessageW(::GetCurrentThreadId(), WM_POWERBROADCAST, event, 0));
  }

  const StandInCalls standIns_;
  std::vector<EXECUTION_STATE> states_;
  QTemporaryDir data_;
  QTemporaryDir folder_;
};

TEST_F(SleepKeeperTest, TheMachineIsKeptAwakeExactlyWhileBytesFlow) {
  testing::FixtureServer files;
  TransferOptions options;
  options.retry.maxRetries = 0;
  DownloadList list(data_.path(), options);
  SleepKeeper keeper(&list);
  EXPECT_TRUE(states_.empty()) << "nothing asked while nothing runs";
  const DownloadId held = list.add(QByteArray::fromStdString(files.url("/hold/4000000")), {}, folder_.filePath("held.bin"));
  ASSERT_TRUE(RunEventsUntil([&] { return StateOf(list, held) == DownloadState::Transferring && holding(); }, kPatience));

  list.pause(held);
  EXPECT_TRUE(RunEventsUntil([&] { return letGo(); }, kPatience)) << "pause";
  list.resume(held);
  EXPECT_TRUE(RunEventsUntil([&] { return holding(); }, kPatience)) << "resume";
  list.setHoldsSleep(false);
  EXPECT_TRUE(RunEventsUntil([&] { return letGo(); }, kPatience)) << "setting off";
  list.setHoldsSleep(true);
  EXPECT_TRUE(RunEventsUntil([&] { return holding(); }, kPatience)) << "setting on";
  files.release();
  EXPECT_TRUE(RunEventsUntil([&] { return StateOf(list, held) == DownloadState::Finished && letGo(); }, kPatience))
      << "finish";
  // Each change asked once: held, let go, held, let go, held, let go.
  EXPECT_EQ(states_.size(), 6u);
}

TEST_F(SleepKeeperTest, ASuspendWritesTheRecordsAndTheWakeStartsTheWaitingTriesAtOnce) {
  testing::FixtureServer files;
  TransferOptions options;
  // Nothing would happen for an hour by itself: no checkpoint, no stall, no retry.
  options.checkpointInterval = std::chrono::hours(1);
  options.stallTimeout = std::chrono::hours(1);
  options.retry.firstWait = std::chrono::hours(1);
  options.connectionsPerFile = 1;
  DownloadList list(data_.path(), options);
  // Heard after the keeper, whose answer to Windows ends its own hearing of the message;
  // a filter leaves the application's list as it ends.
  struct AfterTheKeeper : QAbstractNativeEventFilter {
    std::function<void()> suspended;
    bool nativeEventFilter(const QByteArray&, void* message, qintptr*) override {
      const MSG* msg = static_cast<const MSG*>(message);
      if (msg->message == WM_POWERBROADCAST && msg->wParam == PBT_APMSUSPEND && suspended) suspended();
      return false;
    }
  } afterTheKeeper;
  QCoreApplication::instance()->installNativeEventFilter(&afterTheKeeper);
  SleepKeeper keeper(&list);
  const QString target = folder_.filePath("a.bin");
  const DownloadId id = list.add(QByteArray::fromStdString(files.url("/hold/4000000")), {}, target);
  ASSERT_TRUE(RunEventsUntil([&] { return list.model()->find(id)->status.done >= 2000000; }, kPatience));
  const std::filesystem::path record = ResumeRecordPath(PartialPathFor(target.toStdWString()));
  const auto confirmed = [&] {
    const auto read = ReadResumeRecord(record);
    std::uint64_t bytes = read ? read->confirmed : 0;
    if (read) {
      for (const Stretch& stretch : read->beyond) bytes += stretch.end - stretch.first;
    }
    return bytes;
  };
  EXPECT_LT(confirmed(), 2000000u);

  // The record is on the disk by the time the program answers Windows.
  std::uint64_t confirmedAtTheAnswer = 0;
  afterTheKeeper.suspended = [&] { confirmedAtTheAnswer = confirmed(); };
  tell(PBT_APMSUSPEND);
  ASSERT_TRUE(RunEventsUntil([&] { return confirmedAtTheAnswer > 0; }, kPatience));
  EXPECT_GE(confirmedAtTheAnswer, 2000000u);

  // After the sleep the held connection is taken for broken and asked again at once.
  tell(PBT_APMRESUMEAUTOMATIC);
  EXPECT_TRUE(RunEventsUntil([&] { return files.requestCount() >= 2; }, 10s));
  EXPECT_TRUE(RunEventsUntil([&] { return list.model()->find(id)->status.breaks >= 1; }, kPatience));
  list.pauseAllForQuit();
}

TEST(ShowInExplorerTest, ExplorerSelectsTheFileAndAFolderThatIsGoneIsSaid) {
  const StandInCalls standIns;
  std::vector<std::wstring> shown;
  DesktopCalls().showInExplorer = [&](const std::wstring& file) {
    shown.push_back(file);
    return true;
  };
  QTemporaryDir folder;
  const QString file = folder.filePath("a b.iso");
  QFile(file).open(QIODevice::WriteOnly);
  QObject context;
  int failures = 0;
  ShowInFileManager(file, &context, [&] { ++failures; });
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown.front(), QDir::toNativeSeparators(file).toStdWString()) << "Windows' own separators";

  ShowInFileManager(folder.filePath("gone/b.iso"), &context, [&] { ++failures; });
  EXPECT_TRUE(RunEventsUntil([&] { return failures == 1; }, kPatience));
  EXPECT_EQ(shown.size(), 1u) << "nothing to select";
}

// The program's second start, run as the user would: vantrel.exe beside this test.
int SecondStart(const QStringList& arguments) {
  QProcess second;
  second.start(QCoreApplication::applicationDirPath() + "/vantrel.exe", arguments);
  // The first answers while the second waits: the events run meanwhile.
  const bool ended = RunEventsUntil([&] { return second.state() == QProcess::NotRunning; }, 60s);
  if (!ended) second.kill();
  second.waitForFinished();
  return ended && second.exitStatus() == QProcess::NormalExit ? second.exitCode() : -1;
}

TEST(SingleInstanceTest, ASecondStartHandsItsAddressesToTheFirstOverThePipeAndEnds) {
  SingleInstance first(QStringLiteral(VANTREL_APP_ID));
  ASSERT_TRUE(first.claim({}));
  QStringList given;
  int activations = 0;
  QObject::connect(&first, &SingleInstance::addressesGiven, [&](const QStringList& addresses) { given += addresses; });
  QObject::connect(&first, &SingleInstance::activated, [&] { ++activations; });

  const QString page = "http://pan.localhost:1/file/123";
  const QString file = "http://127.0.0.1:1/dl/123/a%20b.zip";
  EXPECT_EQ(SecondStart({page, file}), 0);
  EXPECT_TRUE(RunEventsUntil([&] { return given.size() == 2; }, kPatience));
  EXPECT_EQ(given, (QStringList{page, file}));
  EXPECT_EQ(activations, 0);

  EXPECT_EQ(SecondStart({}), 0);
  EXPECT_TRUE(RunEventsUntil([&] { return activations == 1; }, kPatience));

  // Another program's name is another pipe: a start of it runs on its own.
  SingleInstance other(QStringLiteral(VANTREL_APP_ID) + "Other");
  EXPECT_TRUE(other.claim({page}));
  KeepEventsGoingFor(300ms);
  EXPECT_EQ(given.size(), 2);
}

TEST(SingleInstanceTest, APipeThatAnotherUserServesIsNeverTold) {
  const StandInCalls standIns;
  SingleInstance first(QStringLiteral(VANTREL_APP_ID));
  ASSERT_TRUE(first.claim({}));
  int calls = 0;
  QObject::connect(&first, &SingleInstance::addressesGiven, [&] { ++calls; });
  QObject::connect(&first, &SingleInstance::activated, [&] { ++calls; });
  // The pipe under this user's name, as a squatter of another user would serve it.
  DesktopCalls().pipeServerUser = [](HANDLE) { return std::optional<std::wstring>(L"S-1-5-21-1-2-3-1001"); };
  int allowed = 0;
  DesktopCalls().allowSetForegroundWindow = [&](DWORD) { ++allowed; };
  SingleInstance second(QStringLiteral(VANTREL_APP_ID));
  EXPECT_TRUE(second.claim({"http://pan.localhost:1/file/123"})) << "runs on its own";
  KeepEventsGoingFor(300ms);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(allowed, 0) << "nor may it take the foreground";
}

}  // namespace
}  // namespace vantrel
