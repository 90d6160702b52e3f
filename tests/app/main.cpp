#include <QApplication>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "net/curl_setup.h"

int main(int argc, char** argv) {
  const vantrel::CurlGlobal curl;
  // The real widgets, without a display.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // A home of its own: the downloads list the windows keep goes there, not to the user's.
  const QTemporaryDir home;
  qputenv("HOME", home.path().toUtf8());
  qunsetenv("XDG_DATA_HOME");
  QApplication application(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
