#pragma once
// One window per download: what is being saved, how far it is, the connections, the
// retries and their countdown, Cancel; after a failure the reason and 继续下载; once
// saved, 打开文件夹. The engine does the work and pushes each change; the window lays out
// and formats what it is shown.

#include <QWidget>

#include <filesystem>
#include <functional>

#include "download/download_engine.h"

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

  // The window of download `id` of `engine` (which outlives it), saving to `target`.
  DownloadProgressWindow(DownloadEngine& engine, DownloadId id, std::filesystem::path target,
                         FolderOpener openFolder, QWidget* parent = nullptr);

  // A status the engine pushed (or the view read): the window follows it.
  void showStatus(const DownloadStatus& status);

  State state() const { return state_; }
  // Queued, transferring or waiting to retry.
  bool running() const { return state_ == State::Running; }
  QString errorText() const { return errorText_; }
  QString statusText() const;
  QString targetPath() const;
  QString partialPath() const;
  // Bytes of the file received so far, a resumed part included.
  std::uint64_t bytesDone() const { return status_.done; }
  const DownloadStatus& status() const { return status_; }
  // The user closed the window while its download ran; once that has stopped, the window
  // is no longer wanted.
  bool closedByUser() const { return closedByUser_; }

 public slots:
  // Ends the download, removes the partial file and closes the window; once the file is
  // saved it only closes the window.
  void cancel();
  // At once: after a failure, goes on from the confirmed bytes; while a retry waits, skips
  // the wait.
  void resume();
  // Ends the transfer, keeping the partial file and its record.
  void stop();
  void openFolder();

 signals:
  // After each run of the download: saved, failed (继续下载 possible), cancelled or stopped.
  void finished(const QString& targetPath, bool succeeded);

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void showProgress();
  void showState();

  DownloadEngine& engine_;
  const DownloadId id_;
  const std::filesystem::path target_;
  FolderOpener openFolder_;
  State state_ = State::Running;
  DownloadStatus status_;
  QString errorText_;
  // The last run ended because its partial file was deleted: the next one starts over.
  bool startsOver_ = false;
  bool closedByUser_ = false;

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
