// The view and its progress windows need an application object. Every test runs
// offscreen, with a home folder of its own so that the user's download folder is a
// scratch folder.
#include <QApplication>
#include <QDir>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "net/curl_setup.h"

int main(int argc, char** argv) {
  const vantrel::CurlGlobal curl;
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QTemporaryDir home;
  qputenv("HOME", home.path().toUtf8());
  qunsetenv("XDG_CONFIG_HOME");
  QApplication application(argc, argv);
  QDir().mkpath(QStandardPaths::writableLocation(QStandardPaths::DownloadLocation));
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
