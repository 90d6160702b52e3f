#include <QApplication>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "net/curl_setup.h"

namespace {

QtMessageHandler defaultHandler = nullptr;

// The offscreen platform says so for every popup and window the runs open; the rest is shown.
void DropOffscreenNotices(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (message.startsWith(QLatin1String("This plugin does not support"))) return;
  defaultHandler(type, context, message);
}

}  // namespace

int main(int argc, char** argv) {
  const vantrel::CurlGlobal curl;
  // The real widgets, without a display.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  defaultHandler = qInstallMessageHandler(DropOffscreenNotices);
  // A home of its own: the downloads list the windows keep goes there, not to the user's.
  const QTemporaryDir home;
  qputenv("HOME", home.path().toUtf8());
  qunsetenv("XDG_DATA_HOME");
  QApplication application(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
