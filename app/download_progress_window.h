#pragma once
// One window per download: what is being saved, how far it is, the retries and their
// countdown, Cancel; after a failure the reason and 继续下载; once saved, 打开文件夹.
// The job does the work; the window lays out and formats what it reports.

#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

#include "download/download_job.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace vantrel {

class DownloadProgressWindow : public QWidget {
  Q_OBJECT

 public:
  enum class State { Running, Failed, Succeeded, Cancelled, Stopped };
  // Shows a folder in the desktop's file manager.
  using FolderOpener = std::function<void(const QString& folder)>;

  // Starts a job for `request`, taking over `early` (a transfer of the address whose head
  // is in) when there is one.
  DownloadProgressWindow(DownloadRequest request, std::unique_ptr<FileTransfer> early, FolderOpener openFolder,
                         QWidget* parent = nullptr);
  // Stops a job still running: its partial file and record stay.
  ~DownloadProgressWindow() override;

  State state() const { return state_; }
  bool running() const { return state_ == State::Running; }
  QString errorText() const { return errorText_; }
  QString statusText() const;
  QString targetPath() const;
  QString partialPath() const;
  // Bytes of the file received so far, a resumed part included.
  std::uint64_t bytesDone() const { return job_->progress().done; }
  DownloadProgress progress() const { return job_->progress(); }

 public slots:
  // Ends the download, removes the partial file and closes the window; once the file is
  // saved it only closes the window.
  void cancel();
  // At once: after a failure, goes on from the confirmed bytes; while a retry waits, skips
  // the wait.
  void resume();
  // The program quits: ends the transfer, keeping the partial file and its record.
  void stop();
  void openFolder();

 signals:
  // After each run of the job: saved, failed (继续下载 possible), cancelled or stopped.
  void finished(const QString& targetPath, bool succeeded);

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void poll();
  void onJobFinished();
  void showProgress(const DownloadProgress& progress);
  void showState(const DownloadProgress& progress);

  std::unique_ptr<DownloadJob> job_;
  FolderOpener openFolder_;
  State state_ = State::Running;
  QString errorText_;
  // The last run ended because its partial file was deleted: the next one starts over.
  bool startsOver_ = false;
  QTimer pollTimer_;

  QLabel* nameLabel_;
  QProgressBar* progressBar_;
  QLabel* bytesLabel_;
  QLabel* speedLabel_;
  QLabel* statusLabel_;
  QPushButton* resumeButton_;
  QPushButton* folderButton_;
  QPushButton* cancelButton_;
};

}  // namespace vantrel
