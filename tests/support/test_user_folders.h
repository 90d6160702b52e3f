#pragma once
// The user's folders for a Qt test program: the lists, settings and downloads that the
// windows keep go to folders of the test's own, never to the user's.

#include <QTemporaryDir>

namespace vantrel::testing {

// Made before the application object, kept until after it has gone. Linux: a home folder
// of its own. Windows, whose known folders follow no variable: Qt's test folders, emptied
// when the application exists (the Downloads folder is the Wine prefix's own, which the
// test runner empties).
class TestUserFolders {
 public:
  TestUserFolders();
  // Once the application object exists: the folders are named after it.
  void startEmpty();

 private:
  QTemporaryDir home_;
};

}  // namespace vantrel::testing
