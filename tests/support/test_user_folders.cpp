/*
 * Points Qt's standard folders at test-only ones: a temporary home on Linux, Qt's test mode on
 * Windows. startEmpty then clears leftovers and makes the Downloads folder.
 */
#include "tests/support/test_user_folders.h"

#include <QDir>
#include <QStandardPaths>

namespace vantrel::testing {

TestUserFolders::TestUserFolders() {
#ifdef _WIN32
  QStandardPaths::setTestModeEnabled(true);
#else
  qputenv("HOME", home_.path().toUtf8());
  // Unset, so that Qt derives the config and data folders from the new HOME.
  qunsetenv("XDG_CONFIG_HOME");
  qunsetenv("XDG_DATA_HOME");
#endif
}

void TestUserFolders::startEmpty() {
#ifdef _WIN32
  // Test mode's own folders (…\qttest), left by an earlier run.
  for (const auto location : {QStandardPaths::AppDataLocation, QStandardPaths::GenericDataLocation}) {
    QDir(QStandardPaths::writableLocation(location)).removeRecursively();
  }
#endif
  QDir().mkpath(QStandardPaths::writableLocation(QStandardPaths::DownloadLocation));
}

}  // namespace vantrel::testing
