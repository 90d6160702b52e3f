#pragma once
// Every download of this run and of earlier ones: the list model, the downloads that feed
// it, what the user does to them, and the list kept in the user's data folder.

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <map>
#include <memory>

#include "app/download_list_model.h"
#include "app/job_status_feed.h"
#include "download/download_job.h"

namespace vantrel {

class DownloadList : public QObject {
  Q_OBJECT

 public:
  // `dataFolder`: where the list is kept; read on first use.
  explicit DownloadList(QString dataFolder, QObject* parent = nullptr);
  // Stops what still runs (keeping its partial file) and writes the list.
  ~DownloadList() override;

  DownloadListModel* model();
  QString filePath() const;
  // Where a damaged or newer-format list was moved at load; empty when none was.
  QString setAside();

  void setTransferOptions(const TransferOptions& options) { transfer_ = options; }
  void setRetryOptions(const RetryOptions& options) { retry_ = options; }

  // Starts a download unless the list already holds one for `target` that is under way,
  // paused, failed or done: then returns that one and starts nothing. `started` tells which.
  DownloadId add(const QByteArray& url, const QString& page, const QString& target,
                 std::unique_ptr<FileTransfer> early, bool* started = nullptr);

  void pause(DownloadId id);
  // Goes on from the partial file and its record (paused, failed), skips a retry's wait, or
  // starts again (cancelled, or its file is gone).
  void resume(DownloadId id);
  void cancel(DownloadId id);
  // Takes it off the list; its file and partial file stay.
  void remove(DownloadId id);
  void resumeAll();
  void pauseAll();
  void clearFinished();

  // The downloads under way (retry waits included), by file name.
  QStringList runningNames();
  int runningCount() { return runningNames().size(); }
  // The program quits: every running download pauses, and the list is written now.
  void pauseAllForQuit();
  bool hasUnfinished();

 signals:
  // A download reached Finished, Failed, Cancelled or Paused.
  void ended(DownloadId id, const QString& target, DownloadState state);

 private:
  void ensureLoaded();
  void push(DownloadId id, const DownloadStatus& status);
  JobStatusFeed& feedFor(const DownloadEntry& entry, std::unique_ptr<FileTransfer> early = nullptr);
  void saveSoon();
  void saveNow();

  const QString dataFolder_;
  bool loaded_ = false;
  QString setAside_;
  DownloadListModel model_;
  std::map<DownloadId, std::unique_ptr<JobStatusFeed>> feeds_;
  TransferOptions transfer_;
  RetryOptions retry_;
  QTimer saveTimer_;
  bool dirty_ = false;  // changed since last written
};

}  // namespace vantrel
