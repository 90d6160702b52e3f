#pragma once
// One window per download: what is being saved, how far it is, and Cancel; after a
// failure the error and Resume.

#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

#include <deque>
#include <memory>

#include "download/file_transfer.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace vantrel {

class DownloadProgressWindow : public QWidget {
  Q_OBJECT

 public:
  enum class State { Running, Failed, Succeeded, Cancelled };

  // Takes over `transfer`, whose head is in, and has it save its body to `where`.
  // `address` is where Resume asks again (the final address of the response).
  DownloadProgressWindow(std::unique_ptr<FileTransfer> transfer, SaveTarget where, Text address,
                         TransferOptions options, QWidget* parent = nullptr);
  ~DownloadProgressWindow() override;

  State state() const { return state_; }
  QString errorText() const { return errorText_; }
  QString targetPath() const;
  QString partialPath() const;
  // Bytes of the file received so far, a resumed part included.
  std::uint64_t bytesDone() const { return transfer_ ? transfer_->bytesDone() : 0; }

 public slots:
  // Ends the transfer, removes the partial file and closes the window; once the file is
  // saved it only closes the window.
  void cancel();
  // After a failure: asks for the rest of the file (or all of it again).
  void resume();

 signals:
  // After each run of the transfer: saved, failed (Resume possible) or cancelled.
  void finished(const QString& targetPath, bool succeeded);

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  struct Sample {
    qint64 elapsedMs;
    std::uint64_t bytes;
  };

  void poll();
  void showProgress();
  void showState();
  void startPolling();
  double bytesPerSecond();

  std::unique_ptr<FileTransfer> transfer_;
  SaveTarget where_;
  Text address_;
  TransferOptions options_;
  State state_ = State::Running;
  QString errorText_;

  QTimer pollTimer_;
  QElapsedTimer clock_;
  std::deque<Sample> samples_;

  QLabel* nameLabel_;
  QProgressBar* progressBar_;
  QLabel* bytesLabel_;
  QLabel* speedLabel_;
  QLabel* statusLabel_;
  QPushButton* resumeButton_;
  QPushButton* cancelButton_;
};

}  // namespace vantrel
