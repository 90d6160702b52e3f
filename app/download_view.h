#pragma once
// The hidden view that the download handler sends to a file's address. It does for that
// address what a browser does with a link: follow it and save the file it leads to.

#include <QWidget>

#include "text/text.h"

namespace vantrel {

class DownloadView : public QWidget {
  Q_OBJECT

 public:
  explicit DownloadView(QWidget* parent = nullptr);

  // Starts to load `address` (code page 936 bytes, as cut from a page).
  void navigate(const Text& address);

 signals:
  // Fired after each navigation.
  void navigationComplete(const QString& address);
};

}  // namespace vantrel
