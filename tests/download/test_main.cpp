// The view and its progress windows need an application object. Every test runs
// offscreen, with user folders of its own so that the user's download folder is a
// scratch folder.
#include <QApplication>
#include <gtest/gtest.h>

#include "net/curl_setup.h"
#include "tests/support/test_user_folders.h"

int main(int argc, char** argv) {
  const vantrel::CurlGlobal curl;
  qputenv("QT_QPA_PLATFORM", "offscreen");
  vantrel::testing::TestUserFolders folders;
  QApplication application(argc, argv);
  folders.startEmpty();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
