#pragma once
// The hidden view that the download handler sends to a file's address. It does for that
// address what a browser does with a link: follow it and save the file it leads to. The
// download engine does the transfers; each thing it reports reaches the view as one queued
// event on the window's thread.

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>

#include "app/download_progress_window.h"
#include "download/download_engine.h"
#include "text/text.h"

namespace vantrel {

class DownloadView : public QWidget {
  Q_OBJECT

 public:
  // Asks where a file goes, starting from the proposed full path; an empty answer cancels.
  using SaveDialog = std::function<QString(const QString& proposedPath)>;
  using FolderOpener = DownloadProgressWindow::FolderOpener;

  explicit DownloadView(QWidget* parent = nullptr);
  // Ends the navigations; downloads still running stop, keeping what they confirmed.
  ~DownloadView() override;

  // Starts to load `address` (code page 936 bytes, as cut from a page). Only http and
  // https addresses are followed; anything else is refused without a request.
  void navigate(const Text& address);

  // Replaces the standard save dialog (an empty function restores it).
  void setSaveDialog(SaveDialog dialog);
  // Replaces the desktop's file manager (an empty function restores it).
  void setFolderOpener(FolderOpener opener);
  // Timeouts, retries, connections and the queue for the requests made from now on.
  void setTransferOptions(TransferOptions options);
  void setRetryOptions(RetryOptions options);

  // The progress windows of the downloads started and not closed.
  QList<DownloadProgressWindow*> progressWindows() const;
  // How many downloads are under way (queued ones and retry waits included).
  int runningDownloads() const;
  // Stops every running download, keeping its partial file and record; returns once all
  // have written their records.
  void stopDownloads();

 signals:
  // Fired after each navigation: once a file was offered and the prompt answered, once a
  // page was handled, once the address failed, or at once for an address that is empty
  // or refused.
  void navigationComplete(const QString& address);
  // A download ended: saved under `path`, or failed, cancelled or stopped.
  void downloadFinished(const QString& path, bool succeeded);

 private:
  // One address being loaded, up to the decision on what it is.
  struct Navigation {
    QString address;  // as navigate() got it, for the completion signal and the messages
    int refreshHops = 0;
  };

  void load(const Text& url, QString address, int refreshHops);
  void onAnswer(LookupId id, const LookupAnswer& answer);
  void onStatus(DownloadId id, const DownloadStatus& status);
  void offerFile(LookupId id, const ResponseHead& head);
  void complete(LookupId id);
  QString askForTarget(const QString& proposedPath);

  SaveDialog saveDialog_;
  FolderOpener folderOpener_;
  TransferOptions options_;
  std::map<LookupId, Navigation> navigations_;
  std::map<DownloadId, QPointer<DownloadProgressWindow>> windows_;
  std::unique_ptr<DownloadEngine> engine_;  // last: gone before what it reports to
};

}  // namespace vantrel
