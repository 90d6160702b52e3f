// The desktop notification over a private session bus (dbus-run-session): a server of the
// test's own stands for the desktop's.
#include <QApplication>
#include <QDBusConnection>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <chrono>

#include "app/desktop/desktop_notifier.h"
#include "app/downloads/download_list.h"
#include "app/downloads/download_view.h"
#include "app/downloads/downloads_window.h"
#include "tests/download/fixture_server.h"
#include "tests/support/qt_events.h"

namespace vantrel::testing {

// The freedesktop notification server's side, as a desktop offers it.
class FakeNotificationServer : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

 public:
  // Every summary and body received by Notify, in arrival order; the tests wait for summaries to
  // stop being empty.
  QStringList summaries;
  QStringList bodies;

 public slots:
  // The freedesktop Notify call, keeping only summary and body. The id returned is the number of
  // notifications received so far, so the first one gets 1, the id the tests later emit
  // ActionInvoked with.
  uint Notify(const QString&, uint, const QString&, const QString& summary, const QString& body, const QStringList&,
              const QVariantMap&, int) {
    summaries.append(summary);
    bodies.append(body);
    return static_cast<uint>(summaries.size());
  }
  // Advertises actions and body, so a client that asks for the capabilities sees clicks and bodies
  // as supported.
  QStringList GetCapabilities() { return {"actions", "body"}; }

 signals:
  // Never emitted by the fake itself: the tests emit it by hand to play a click, and
  // ExportAllSignals puts it on the bus.
  void ActionInvoked(uint id, const QString& action);
};

}  // namespace vantrel::testing

namespace vantrel {
namespace {

using namespace std::chrono_literals;
using testing::FakeNotificationServer;
using testing::RunEventsUntil;

// Upper bound for each wait on the bus or the event loop in this file.
constexpr auto kPatience = 10s;

TEST(DesktopNotifierTest, NotifiesOverThePrivateSessionBusAndAClickIsReported) {
  // Only on a bus made for the test (dbus-run-session), never the user's own.
  if (qEnvironmentVariable("VANTREL_PRIVATE_SESSION_BUS") != "1") GTEST_SKIP() << "no private session bus";
  // A named connection of the test's own to the session bus holds the fake server's object and its
  // service name.
  QDBusConnection server = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "fake-notification-server");
  ASSERT_TRUE(server.isConnected());
  FakeNotificationServer fake;
  // Registered at the well-known path with all slots and signals exported, then under the
  // well-known service name; registerService fails if another server already owns that name.
  ASSERT_TRUE(server.registerObject("/org/freedesktop/Notifications", &fake, QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals));
  ASSERT_TRUE(server.registerService("org.freedesktop.Notifications"));

  DesktopNotifier notifier;
  int clicks = 0;
  QObject::connect(&notifier, &DesktopNotifier::clicked, [&] { ++clicks; });
  // The summary and body passed here must reach the fake server unchanged.
  notifier.notify(QString::fromUtf8("下载完成"), "a.zip");
  ASSERT_TRUE(RunEventsUntil([&] { return !fake.summaries.isEmpty(); }, kPatience));
  EXPECT_EQ(fake.summaries, QStringList{QString::fromUtf8("下载完成")});
  EXPECT_EQ(fake.bodies, QStringList{"a.zip"});
  // A short pause and one pass of the event loop before the fake emits anything.
  QThread::msleep(100);
  QApplication::processEvents();
  emit fake.ActionInvoked(99, "default");  // another program's notification
  // Id 1 is what Notify returned for this notifier's notification, so only this emission may count
  // as a click.
  emit fake.ActionInvoked(1, "default");
  // Once one click is seen, a further event pass gives any second, wrongly counted click the
  // chance to arrive before clicks is checked for exactly 1.
  EXPECT_TRUE(RunEventsUntil([&] { return clicks == 1; }, kPatience));
  QApplication::processEvents();
  EXPECT_EQ(clicks, 1);
  // Frees the service name for the next test's fake server.
  server.unregisterService("org.freedesktop.Notifications");
}

TEST(DesktopNotifierTest, AFinishedDownloadIsNotifiedAndTheClickShowsTheList) {
  if (qEnvironmentVariable("VANTREL_PRIVATE_SESSION_BUS") != "1") GTEST_SKIP() << "no private session bus";
  // A different connection name from the first test's, so a new connection is made rather than the
  // existing named one being returned.
  QDBusConnection server = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "fake-notification-server-2");
  FakeNotificationServer fake;
  ASSERT_TRUE(server.registerObject("/org/freedesktop/Notifications", &fake, QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals));
  ASSERT_TRUE(server.registerService("org.freedesktop.Notifications"));

  testing::FixtureServer files;
  QTemporaryDir folder;
  QTemporaryDir data;
  // A shown plain widget plays the user's main window, which must be the active one when the
  // download finishes.
  QWidget mainWindow;  // the window the user works in
  mainWindow.show();
  DownloadView view(&mainWindow);
  view.setDataFolder(data.path());
  // Replaces the save dialog with a function that always answers a.bin in the temporary folder, so
  // no dialog opens.
  view.setSaveDialog([&](const QString&) { return folder.filePath("a.bin"); });
  bool finished = false;
  QObject::connect(&view, &DownloadView::downloadFinished, [&] { finished = true; });
  // The fixture's /hold route keeps the download from finishing until files.release() is called.
  view.navigate(files.url("/hold/4000000"));
  ASSERT_TRUE(RunEventsUntil([&] { return view.downloads()->model()->rowCount() == 1; }, kPatience));
  // The user works in the main window while the file arrives.
  mainWindow.activateWindow();
  // Confirms the main window, not the downloads window, is active before the bytes are released.
  ASSERT_TRUE(RunEventsUntil([&] { return QApplication::activeWindow() == &mainWindow; }, kPatience));
  files.release();
  ASSERT_TRUE(RunEventsUntil([&] { return finished; }, kPatience));
  ASSERT_TRUE(RunEventsUntil([&] { return !fake.summaries.isEmpty(); }, kPatience));
  EXPECT_EQ(fake.summaries, QStringList{QString::fromUtf8("下载完成")});
  // The body of the notification is the saved file's name.
  EXPECT_EQ(fake.bodies, QStringList{"a.bin"});

  // Hidden first, so that only the click can make the downloads window visible again.
  view.downloadsWindow()->hide();
  QThread::msleep(100);
  QApplication::processEvents();
  // Id 1: the first Notify this fresh fake received.
  emit fake.ActionInvoked(1, "default");
  EXPECT_TRUE(RunEventsUntil([&] { return view.downloadsWindow()->isVisible(); }, kPatience));
  server.unregisterService("org.freedesktop.Notifications");
}

// No fake server is registered here; the test passes when notify() and 300 ms of event processing
// go by without a crash or a hang.
TEST(DesktopNotifierTest, WithoutANotificationServerNothingHappens) {
  if (qEnvironmentVariable("VANTREL_PRIVATE_SESSION_BUS") != "1") GTEST_SKIP() << "no private session bus";
  DesktopNotifier notifier;
  notifier.notify("x", "y");
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < 300) QApplication::processEvents(QEventLoop::AllEvents, 20);
  SUCCEED();
}

}  // namespace
}  // namespace vantrel

#include "desktop_notifier_test.moc"
