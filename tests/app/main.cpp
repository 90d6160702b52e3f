#include <QApplication>
#include <gtest/gtest.h>

#include "net/curl_setup.h"
#include "tests/support/test_user_folders.h"

int main(int argc, char** argv) {
  const vantrel::CurlGlobal curl;
  // The real widgets, without a display.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // The downloads list the windows keep goes to folders of the test's own, not the user's.
  vantrel::testing::TestUserFolders folders;
  QApplication application(argc, argv);
  folders.startEmpty();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
