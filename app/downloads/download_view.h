#pragma once
// The hidden view that the download handler sends to a file's address. It does for that
// address what a browser does with a link: follow it and save the file it leads to. The
// download engine (owned by the downloads list) does the transfers; each thing it reports
// reaches the view as one queued event on the window's thread.

#include <QList>
#include <QStringList>
#include <QString>
#include <QWidget>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "app/downloads/downloads_window.h"
#include "download/download_engine.h"
#include "text/text.h"

namespace vantrel {

class DesktopNotifier;
class DownloadList;

class DownloadView : public QWidget {
  Q_OBJECT

 public:
  // Asks where a file goes, starting from the proposed full path; an empty answer cancels.
  using SaveDialog = std::function<QString(const QString& proposedPath)>;
  using FileShower = DownloadsWindow::FileShower;

  explicit DownloadView(QWidget* parent = nullptr);
  // Ends the navigations; downloads still running stop, keeping what they confirmed.
  ~DownloadView() override;

  // Starts to load `address` (code page 936 bytes, as cut from a page). Only http and
  // https addresses are followed; anything else is refused without a request. `page`: the
  // file page the address came from, kept with the download.
  void navigate(const Text& address, const Text& page = {});

  // Replaces the standard save dialog (an empty function restores it).
  void setSaveDialog(SaveDialog dialog);
  // Replaces the desktop's file manager (an empty function restores it).
  void setFileShower(FileShower shower);
  // Where the downloads list is kept (the user's data folder unless set); before first use.
  void setDataFolder(const QString& folder);
  // Timeouts, retries, connections and the queue for the requests made from now on.
  void setTransferOptions(TransferOptions options);
  void setRetryOptions(RetryOptions options);

  // Every download of this run and of earlier ones, read on first use.
  DownloadList* downloads();
  // The window "下载", made on first use.
  DownloadsWindow* downloadsWindow();
  // At start: shows the list when it holds unfinished downloads; none of them starts.
  void restoreDownloads();
  // The file paths of the downloads under way (retry waits included).
  QStringList runningDownloads();
  // Tells every running download to pause, keeping its partial file and record, and closes
  // the list's window; returns at once. finishDownloads() waits for the disk.
  void stopDownloads();
  // Waits until the paused downloads' records and the list are written, or until
  // `deadline`; true when they are.
  bool finishDownloads(std::chrono::steady_clock::time_point deadline);

 signals:
  // Fired after each navigation: once a file was offered and the prompt answered, once a
  // page was handled, once the address failed, or at once for an address that is empty
  // or refused.
  void navigationComplete(const QString& address);
  // A download ended: saved under `path`, or failed, cancelled or paused.
  void downloadFinished(const QString& path, bool succeeded);
  // The user gave addresses in the downloads window (pasted them).
  void addressesGiven(const QStringList& addresses);

 private:
  // One address being loaded, up to the decision on what it is.
  struct Navigation {
    QString address;  // as navigate() got it, for the completion signal and the messages
    QString page;
    int refreshHops = 0;
  };

  void load(const Text& url, QString address, QString page, int refreshHops);
  void onAnswer(LookupId id, const LookupAnswer& answer);
  void offerFile(LookupId id, const Navigation& navigation, const ResponseHead& head);
  void complete(LookupId id);
  QString askForTarget(const QString& proposedPath);
  void onDownloadEnded(DownloadId id, const QString& target, DownloadState state);

  SaveDialog saveDialog_;
  FileShower fileShower_;
  QString dataFolder_;
  DownloadList* downloads_ = nullptr;
  DownloadsWindow* downloadsWindow_ = nullptr;
  DesktopNotifier* notifier_ = nullptr;
  TransferOptions options_;
  std::map<LookupId, Navigation> navigations_;
};

}  // namespace vantrel
