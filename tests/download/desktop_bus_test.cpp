// What the program asks of the desktop over D-Bus, each on buses of the test's own
// (dbus-run-session; its bus doubles as the system bus, where a stand-in login1 answers):
// the sleep inhibitor, the launcher entry, one running program per user.
#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusUnixFileDescriptor>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>

#include "app/desktop/launcher_entry_freedesktop.h"
#include "app/desktop/single_instance.h"
#include "app/desktop/sleep_inhibitor_freedesktop.h"
#include "app/downloads/download_list.h"
#include "download/resume_record.h"
#include "tests/download/fixture_server.h"
#include "tests/support/qt_events.h"

namespace vantrel {
namespace testing {

// login1 as the tests need it: Inhibit hands out one end of a pipe and keeps the other,
// so the test sees when the program lets its inhibitor go (the pipe's far end closes).
class FakeLogin1 : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")

 public:
  ~FakeLogin1() override {
    for (int end : keptEnds_) ::close(end);
  }
  QStringList calls;

  // Inhibitors handed out and not yet let go.
  int held() const {
    int open = 0;
    for (int end : keptEnds_) {
      pollfd watched{end, POLLIN, 0};
      if (::poll(&watched, 1, 0) == 0) ++open;  // neither data nor hang-up: the far end is open
    }
    return open;
  }

 public slots:
  QDBusUnixFileDescriptor Inhibit(const QString& what, const QString& who, const QString& why, const QString& mode) {
    calls.append(QStringList{what, who, why, mode}.join('|'));
    int ends[2];
    if (::pipe(ends) != 0) return {};
    keptEnds_.push_back(ends[0]);
    QDBusUnixFileDescriptor handed(ends[1]);  // a copy of its own
    ::close(ends[1]);
    return handed;
  }

 signals:
  void PrepareForSleep(bool start);

 private:
  std::vector<int> keptEnds_;
};

class LauncherMonitor : public QObject {
  Q_OBJECT

 public:
  QStringList uris;
  QList<QVariantMap> updates;

 public slots:
  void update(const QString& uri, const QVariantMap& properties) {
    uris.append(uri);
    updates.append(properties);
  }
};

}  // namespace testing

namespace {

using namespace std::chrono_literals;
using testing::FakeLogin1;
using testing::KeepEventsGoingFor;
using testing::RunEventsUntil;

// The buses answer within moments: a failure shows well within the time the private-bus
// runs of these tests are given.
constexpr auto kPatience = 15s;

bool OnPrivateBuses() {
  return qEnvironmentVariable("VANTREL_PRIVATE_SESSION_BUS") == "1" &&
         qEnvironmentVariable("DBUS_SYSTEM_BUS_ADDRESS") == qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
}

DownloadState StateOf(DownloadList& list, DownloadId id) {
  return list.model()->find(id)->status.state;
}

// A stand-in login1 on the private "system" bus, for as long as the test runs.
class Login1Test : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!OnPrivateBuses()) GTEST_SKIP() << "no private buses";
    bus_ = QDBusConnection::connectToBus(QDBusConnection::SystemBus, "fake-login1");
    ASSERT_TRUE(bus_.isConnected());
    ASSERT_TRUE(bus_.registerObject("/org/freedesktop/login1", &login1_, QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals));
    ASSERT_TRUE(bus_.registerService("org.freedesktop.login1"));
  }
  void TearDown() override {
    if (!bus_.isConnected()) return;
    bus_.unregisterService("org.freedesktop.login1");
    bus_.unregisterObject("/org/freedesktop/login1");
    QDBusConnection::disconnectFromBus("fake-login1");
  }

  FakeLogin1 login1_;
  QDBusConnection bus_{QString()};
  QTemporaryDir data_;
  QTemporaryDir folder_;
};

TEST_F(Login1Test, TheInhibitorIsHeldExactlyWhileBytesFlow) {
  testing::FixtureServer files;
  TransferOptions options;
  options.retry.maxRetries = 0;
  DownloadList list(data_.path(), options);
  SleepInhibitor inhibitor(&list);
  const DownloadId held = list.add(QByteArray::fromStdString(files.url("/hold/4000000")), {}, folder_.filePath("held.bin"));
  // The block, and beside it the delay that gives the records time before a sleep that
  // ignores the block.
  ASSERT_TRUE(RunEventsUntil([&] {
    return StateOf(list, held) == DownloadState::Transferring && login1_.held() == 2;
  }, kPatience));
  QStringList modes;
  for (const QString& call : login1_.calls) {
    EXPECT_EQ(call.section('|', 0, 0), "sleep");
    modes.append(call.section('|', 3, 3));
  }
  modes.sort();
  EXPECT_EQ(modes, (QStringList{"block", "delay"}));

  list.pause(held);
  EXPECT_TRUE(RunEventsUntil([&] { return login1_.held() == 0; }, kPatience)) << "pause";
  list.resume(held);
  EXPECT_TRUE(RunEventsUntil([&] { return login1_.held() == 2; }, kPatience)) << "resume";
  files.release();
  EXPECT_TRUE(RunEventsUntil([&] {
    return StateOf(list, held) == DownloadState::Finished && login1_.held() == 0;
  }, kPatience))
      << "finish";

  // A failure after bytes came: the first request breaks halfway, and there are no retries.
  const DownloadId broken = list.add(QByteArray::fromStdString(files.url("/cut-norange/3000000")), {}, folder_.filePath("cut.bin"));
  EXPECT_TRUE(RunEventsUntil([&] { return StateOf(list, broken) == DownloadState::Failed; }, kPatience));
  EXPECT_TRUE(RunEventsUntil([&] { return login1_.held() == 0; }, kPatience)) << "failure";

  // The setting turns it off while bytes flow, and on again.
  testing::FixtureServer more;
  const DownloadId another = list.add(QByteArray::fromStdString(more.url("/hold/4000000")), {}, folder_.filePath("another.bin"));
  ASSERT_TRUE(RunEventsUntil([&] {
    return StateOf(list, another) == DownloadState::Transferring && login1_.held() == 2;
  }, kPatience));
  list.setHoldsSleep(false);
  EXPECT_TRUE(RunEventsUntil([&] { return login1_.held() == 0; }, kPatience)) << "setting off";
  list.setHoldsSleep(true);
  EXPECT_TRUE(RunEventsUntil([&] { return login1_.held() == 2; }, kPatience)) << "setting on";
  list.pauseAllForQuit();
  EXPECT_TRUE(RunEventsUntil([&] { return login1_.held() == 0; }, kPatience)) << "quit";
}

TEST_F(Login1Test, SleepWritesTheRecordsAndWakingStartsTheWaitingTriesAtOnce) {
  testing::FixtureServer files;
  TransferOptions options;
  // Nothing would happen for an hour by itself: no checkpoint, no stall, no retry.
  options.checkpointInterval = std::chrono::hours(1);
  options.stallTimeout = std::chrono::hours(1);
  options.retry.firstWait = std::chrono::hours(1);
  options.connectionsPerFile = 1;
  DownloadList list(data_.path(), options);
  SleepInhibitor inhibitor(&list);
  const QString target = folder_.filePath("a.bin");
  const DownloadId id = list.add(QByteArray::fromStdString(files.url("/hold/4000000")), {}, target);
  ASSERT_TRUE(RunEventsUntil([&] {
    return list.model()->find(id)->status.done >= 2000000 && login1_.held() == 2;
  }, kPatience));
  const std::filesystem::path record = ResumeRecordPath(PartialPathFor(target.toStdString()));
  const auto confirmed = [&] {
    const auto read = ReadResumeRecord(record);
    std::uint64_t bytes = read ? read->confirmed : 0;
    if (read) {
      for (const Stretch& stretch : read->beyond) bytes += stretch.end - stretch.first;
    }
    return bytes;
  };
  EXPECT_LT(confirmed(), 2000000u);

  emit login1_.PrepareForSleep(true);
  EXPECT_TRUE(RunEventsUntil([&] { return confirmed() >= 2000000; }, kPatience)) << confirmed();
  // The records written, the delay goes (login1 sleeps then) and the block stays.
  EXPECT_TRUE(RunEventsUntil([&] { return login1_.held() == 1; }, kPatience));

  // After the sleep the held connection is taken for broken and asked again at once.
  emit login1_.PrepareForSleep(false);
  EXPECT_TRUE(RunEventsUntil([&] { return files.requestCount() >= 2; }, 10s));
  EXPECT_TRUE(RunEventsUntil([&] { return list.model()->find(id)->status.breaks >= 1; }, kPatience));
  EXPECT_TRUE(RunEventsUntil([&] { return login1_.held() == 2; }, kPatience)) << "the delay again once bytes flow";
  list.pauseAllForQuit();
}

TEST(LauncherEntryTest, ProgressAndCountReachTheBusAFewTimesASecondAndAreClearedWhenNothingRuns) {
  if (!OnPrivateBuses()) GTEST_SKIP() << "no private buses";
  QDBusConnection monitorBus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "launcher-monitor");
  testing::LauncherMonitor monitor;
  ASSERT_TRUE(monitorBus.connect({}, {}, "com.canonical.Unity.LauncherEntry", "Update", &monitor,
                                 SLOT(update(QString, QVariantMap))));
  DownloadListModel model;
  LauncherEntry entry(&model, "application://io.github.vantrel.Vantrel.desktop");
  DownloadEntry running;
  running.id = 1;
  running.target = "/tmp/a.bin";
  running.status.state = DownloadState::Transferring;
  running.status.total = 1000;
  model.prepend(running);
  // Fifty changes within a second.
  QElapsedTimer clock;
  clock.start();
  for (int step = 1; step <= 50; ++step) {
    running.status.done = static_cast<std::uint64_t>(step * 10);
    model.update(1, running.status);
    QApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::msleep(18);
  }
  ASSERT_TRUE(RunEventsUntil([&] {
    return !monitor.updates.isEmpty() && monitor.updates.last().value("progress").toDouble() == 0.5;
  }, kPatience));
  const double seconds = static_cast<double>(clock.elapsed()) / 1000;
  EXPECT_LE(monitor.updates.size(), static_cast<int>(seconds * 4) + 2) << seconds;
  EXPECT_EQ(monitor.uris.last(), "application://io.github.vantrel.Vantrel.desktop");
  EXPECT_EQ(monitor.updates.last().value("count").toLongLong(), 1);
  EXPECT_TRUE(monitor.updates.last().value("count-visible").toBool());
  EXPECT_TRUE(monitor.updates.last().value("progress-visible").toBool());

  running.status.state = DownloadState::Finished;
  running.status.done = 1000;
  model.update(1, running.status);
  ASSERT_TRUE(RunEventsUntil([&] { return !monitor.updates.last().value("count-visible").toBool(); }, kPatience));
  EXPECT_FALSE(monitor.updates.last().value("progress-visible").toBool());
  const int cleared = monitor.updates.size();
  model.update(1, running.status);  // nothing new: nothing sent
  KeepEventsGoingFor(600ms);
  EXPECT_EQ(monitor.updates.size(), cleared);
  QDBusConnection::disconnectFromBus("launcher-monitor");
}

TEST(SingleInstanceTest, ASecondStartHandsItsAddressesToTheFirstAndEnds) {
  if (!OnPrivateBuses()) GTEST_SKIP() << "no private buses";
  SingleInstance first(QStringLiteral(VANTREL_APP_ID));
  ASSERT_TRUE(first.claim({}));
  QStringList given;
  int activations = 0;
  QObject::connect(&first, &SingleInstance::addressesGiven, [&](const QStringList& addresses) { given += addresses; });
  QObject::connect(&first, &SingleInstance::activated, [&] { ++activations; });

  QTemporaryDir home;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("HOME", home.path());
  environment.insert("QT_QPA_PLATFORM", "offscreen");
  const auto start = [&](const QStringList& arguments) {
    QProcess second;
    second.setProcessEnvironment(environment);
    second.start(VANTREL_PROGRAM, arguments);
    // The first answers while the second waits: the events run meanwhile.
    const bool ended = RunEventsUntil([&] { return second.state() == QProcess::NotRunning; }, 30s);
    if (!ended) second.kill();
    second.waitForFinished();
    return ended && second.exitStatus() == QProcess::NormalExit ? second.exitCode() : -1;
  };
  const QString page = "http://pan.localhost:1/file/123";
  const QString file = "http://127.0.0.1:1/dl/123/a%20b.zip";
  EXPECT_EQ(start({page, file}), 0);
  EXPECT_TRUE(RunEventsUntil([&] { return given.size() == 2; }, kPatience));
  EXPECT_EQ(given, (QStringList{page, file}));
  EXPECT_EQ(activations, 0);

  EXPECT_EQ(start({}), 0);
  EXPECT_TRUE(RunEventsUntil([&] { return activations == 1; }, kPatience));
  // Nothing of the second start was kept: no list, no settings.
  EXPECT_TRUE(QDir(home.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
}

TEST(SingleInstanceTest, TheDemoRunsUnderANameOfItsOwnAndASecondDemoHandsOverToIt) {
  if (!OnPrivateBuses()) GTEST_SKIP() << "no private buses";
  SingleInstance product(QStringLiteral(VANTREL_APP_ID));
  ASSERT_TRUE(product.claim({}));
  int productCalls = 0;
  QObject::connect(&product, &SingleInstance::activated, [&] { ++productCalls; });
  QObject::connect(&product, &SingleInstance::addressesGiven, [&] { ++productCalls; });
  QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
  const QString demoName = QStringLiteral(VANTREL_DEMO_APP_ID);

  const auto environmentIn = [](const QTemporaryDir& home) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("HOME", home.path());
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    return environment;
  };
  // The demo beside the running program: it does not hand over to it, it runs.
  QTemporaryDir firstHome;
  QProcess first;
  first.setProcessEnvironment(environmentIn(firstHome));
  first.start(VANTREL_DEMO, {});
  ASSERT_TRUE(RunEventsUntil([&] { return bus->isServiceRegistered(demoName).value(); }, 30s))
      << first.readAllStandardError().toStdString();
  EXPECT_EQ(first.state(), QProcess::Running);

  // A second demo hands over to the first and ends before it starts any site or keeps anything.
  QTemporaryDir secondHome;
  QProcess second;
  second.setProcessEnvironment(environmentIn(secondHome));
  second.start(VANTREL_DEMO, {});
  const bool ended = RunEventsUntil([&] { return second.state() == QProcess::NotRunning; }, 30s);
  if (!ended) second.kill();
  second.waitForFinished();
  EXPECT_TRUE(ended);
  EXPECT_EQ(second.exitCode(), 0);
  EXPECT_EQ(first.state(), QProcess::Running);
  EXPECT_TRUE(QDir(secondHome.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());

  // The program started beside the demo hands over to the program, never to the demo.
  QTemporaryDir programHome;
  QProcess program;
  program.setProcessEnvironment(environmentIn(programHome));
  program.start(VANTREL_PROGRAM, {});
  ASSERT_TRUE(RunEventsUntil([&] { return program.state() == QProcess::NotRunning; }, 30s));
  EXPECT_TRUE(RunEventsUntil([&] { return productCalls == 1; }, kPatience)) << "only the program's start reached it";
  first.terminate();
  first.waitForFinished();
}

}  // namespace
}  // namespace vantrel

#include "desktop_bus_test.moc"
