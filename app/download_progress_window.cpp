/*
 * Shows one download in its own window and drives a DownloadJob. The job's finish callback is
 * queued onto the window's thread as onJobFinished, which turns the result code into State, stops
 * polling and emits finished. Between finishes, a 200 ms timer reads the job's progress and
 * redraws the bar, the figures, the status text and the buttons. resume starts the job again after
 * Failed or Stopped, or skips a retry's wait. cancel, stop and closeEvent end the job, and each
 * one waits for the job before reading its result.
 */
#include "app/download_progress_window.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMetaObject>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/download_result_text.h"

namespace vantrel {
namespace {

// Often enough for a live figure and countdown, rarely enough to cost nothing.
constexpr int kPollIntervalMs = 200;
// The bar runs from 0 to 1000 instead of over bytes, so files larger than an int can still show
// progress.
constexpr int kProgressSteps = 1000;

QString FormatDuration(double seconds) {
  // Rounds to the nearest second. For example, 3723.4 s gives 1 h, 2 min, 3 s, shown as "1:02:03".
  // 65 s gives "1:05", because minutes are padded to two digits only when hours are shown.
  const qint64 total = static_cast<qint64>(seconds + 0.5);
  const qint64 hours = total / 3600;
  const QString minutesAndSeconds =
      QStringLiteral("%1:%2").arg(total / 60 % 60, hours > 0 ? 2 : 1, 10, QLatin1Char('0')).arg(total % 60, 2, 10, QLatin1Char('0'));
  return hours > 0 ? QStringLiteral("%1:%2").arg(hours).arg(minutesAndSeconds) : minutesAndSeconds;
}

QString PathText(const std::filesystem::path& path) {
  return QString::fromStdString(path.string());
}

}  // namespace

DownloadProgressWindow::DownloadProgressWindow(DownloadRequest request, std::unique_ptr<FileTransfer> early,
                                               FolderOpener openFolder, QWidget* parent)
    : QWidget(parent, Qt::Window),
      openFolder_(std::move(openFolder)),
      nameLabel_(new QLabel(this)),
      progressBar_(new QProgressBar(this)),
      bytesLabel_(new QLabel(this)),
      speedLabel_(new QLabel(this)),
      statusLabel_(new QLabel(this)),
      resumeButton_(new QPushButton(QStringLiteral("继续下载"), this)),
      folderButton_(new QPushButton(QStringLiteral("打开文件夹"), this)),
      cancelButton_(new QPushButton(QStringLiteral("取消"), this)) {
  // The title and label show only the file name part of the target, not its folder.
  const QString name = QString::fromStdString(request.target.filename().string());
  setWindowTitle(QStringLiteral("下载 %1").arg(name));
  nameLabel_->setText(name);
  nameLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  statusLabel_->setWordWrap(true);
  statusLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  progressBar_->setRange(0, kProgressSteps);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(resumeButton_);
  buttons->addWidget(folderButton_);
  buttons->addWidget(cancelButton_);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(nameLabel_);
  layout->addWidget(progressBar_);
  layout->addWidget(bytesLabel_);
  layout->addWidget(speedLabel_);
  layout->addWidget(statusLabel_);
  layout->addLayout(buttons);
  resize(440, sizeHint().height());

  connect(cancelButton_, &QPushButton::clicked, this, &DownloadProgressWindow::cancel);
  connect(resumeButton_, &QPushButton::clicked, this, &DownloadProgressWindow::resume);
  connect(folderButton_, &QPushButton::clicked, this, &DownloadProgressWindow::openFolder);
  connect(&pollTimer_, &QTimer::timeout, this, &DownloadProgressWindow::poll);
  pollTimer_.setInterval(kPollIntervalMs);

  job_ = std::make_unique<DownloadJob>(
      std::move(request),
      [this](const DownloadResult&) {
        // The callback can run off the window's thread, so the finish is posted to the window's
        // event queue and handled there.
        QMetaObject::invokeMethod(this, [this] { onJobFinished(); }, Qt::QueuedConnection);
      },
      std::move(early));
  job_->start();
  pollTimer_.start();
  // Polls once at once so the first paint already shows the job's state, without waiting for the
  // first tick.
  poll();
}

// The job's destructor stops it and waits for its thread before the widgets go.
DownloadProgressWindow::~DownloadProgressWindow() = default;

QString DownloadProgressWindow::targetPath() const {
  return PathText(job_->request().target);
}

QString DownloadProgressWindow::partialPath() const {
  return PathText(job_->partialPath());
}

QString DownloadProgressWindow::statusText() const {
  return statusLabel_->text();
}

void DownloadProgressWindow::poll() {
  const DownloadProgress progress = job_->progress();
  showProgress(progress);
  showState(progress);
}

void DownloadProgressWindow::onJobFinished() {
  // Drops a finish that has already been handled. For example, stop() calls this directly, so the
  // queued call that arrives later finds the state no longer Running. After cancel() the state is
  // already Cancelled.
  if (state_ != State::Running) return;
  const DownloadProgress progress = job_->progress();
  if (!progress.result) return;  // a newer run is under way
  const DownloadResult& result = *progress.result;
  pollTimer_.stop();
  errorText_.clear();
  // Set anew from each result. It carries into the next Running state so the status text says the
  // download starts over.
  startsOver_ = result.code == DownloadCode::PartialFileDeleted;
  switch (result.code) {
    case DownloadCode::Saved:
      state_ = State::Succeeded;
      break;
    case DownloadCode::Cancelled:
      state_ = State::Cancelled;
      break;
    case DownloadCode::Stopped:
      state_ = State::Stopped;
      break;
    default:
      state_ = State::Failed;
      errorText_ = DownloadResultText(result);
      break;
  }
  showProgress(progress);
  showState(progress);
  emit finished(targetPath(), state_ == State::Succeeded);
}

void DownloadProgressWindow::showProgress(const DownloadProgress& progress) {
  const std::uint64_t done = progress.done;
  const std::int64_t total = progress.total;
  if (total > 0) {
    progressBar_->setRange(0, kProgressSteps);
    // Goes through double so done × 1000 cannot overflow. For example, 512 of 2048 bytes puts the
    // bar at 250.
    progressBar_->setValue(static_cast<int>(static_cast<double>(done) * kProgressSteps / static_cast<double>(total)));
    bytesLabel_->setText(QStringLiteral("%1 / %2").arg(FormatBytes(static_cast<double>(done)),
                                                       FormatBytes(static_cast<double>(total))));
  } else {
    // Busy indicator while the size is unknown, full bar once an empty file is done.
    const bool emptyDone = total == 0 && state_ == State::Succeeded;
    progressBar_->setRange(0, emptyDone ? 1 : 0);
    progressBar_->setValue(emptyDone ? 1 : 0);
    bytesLabel_->setText(FormatBytes(static_cast<double>(done)));
  }
  // Speed and time left appear only while bytes flow. The line is cleared while connecting, while
  // a retry waits, and after the run ends.
  if (state_ != State::Running || progress.phase != DownloadPhase::Transferring) {
    speedLabel_->clear();
    return;
  }
  const double speed = progress.bytesPerSecond;
  QString speedText = QStringLiteral("速度 %1/s").arg(FormatBytes(speed));
  if (total > 0 && speed > 0) {
    // Clamps done to total so the unsigned subtraction cannot wrap. For example, 1200 bytes
    // received of 1000 announced leaves 0.
    const double left = static_cast<double>(static_cast<std::uint64_t>(total) - std::min<std::uint64_t>(done, total));
    speedText += QStringLiteral("，剩余时间 %1").arg(FormatDuration(left / speed));
  }
  speedLabel_->setText(speedText);
}

void DownloadProgressWindow::showState(const DownloadProgress& progress) {
  QString text;
  switch (state_) {
    case State::Running:
      if (progress.phase == DownloadPhase::WaitingToRetry && progress.lastFailure) {
        // Rounds milliseconds up to whole seconds. For example, 1500 ms shows 2 and 1 ms shows 1,
        // so the countdown never reads 0 while the wait still runs.
        const qint64 seconds = (progress.retryIn.count() + 999) / 1000;
        text = QStringLiteral("%1。%2 秒后第 %3 次重试（最多 %4 次），也可以点“继续下载”立即重试。")
                   .arg(DownloadResultText(*progress.lastFailure))
                   .arg(seconds)
                   .arg(progress.retry)
                   .arg(progress.maxRetries);
      } else if (startsOver_) {
        text = QStringLiteral("临时文件已被删除，从头重新下载到 %1").arg(targetPath());
      } else if (progress.resumedFrom > 0) {
        text = QStringLiteral("接着上次已下载的 %1 继续下载到 %2")
                   .arg(FormatBytes(static_cast<double>(progress.resumedFrom)), targetPath());
      } else {
        text = QStringLiteral("正在下载到 %1").arg(targetPath());
      }
      if (progress.phase == DownloadPhase::Transferring && progress.retry > 0) {
        text += QStringLiteral("（第 %1 次重试）").arg(progress.retry);
      }
      break;
    case State::Succeeded:
      text = QStringLiteral("下载完成：%1").arg(targetPath());
      if (progress.resumedFrom > 0) {
        text += QStringLiteral("\n接着上次已下载的 %1 继续，没有从头下载。").arg(FormatBytes(static_cast<double>(progress.resumedFrom)));
      }
      break;
    case State::Failed:
      text = startsOver_
                 ? QStringLiteral("下载失败：%1。\n已收到的部分随之丢失，点“继续下载”会从头重新下载。").arg(errorText_)
                 : QStringLiteral("下载失败：%1。\n已收到的部分保存在 %2，可以继续下载。").arg(errorText_, partialPath());
      break;
    case State::Stopped:
      text = QStringLiteral("已暂停。已收到的部分保存在 %1，下次下载同一文件时会接着下载。").arg(partialPath());
      break;
    case State::Cancelled:
      text = QStringLiteral("已取消");
      break;
  }
  // Leaves the selectable label alone while its text is unchanged, instead of setting it again on
  // every poll.
  if (statusLabel_->text() != text) statusLabel_->setText(text);
  const bool waiting = state_ == State::Running && progress.phase == DownloadPhase::WaitingToRetry;
  // The resume button is shown exactly in the cases where resume() acts: after a failure, after a
  // stop, or while a retry waits.
  resumeButton_->setVisible(state_ == State::Failed || state_ == State::Stopped || waiting);
  folderButton_->setVisible(state_ == State::Succeeded);
  // Once the file is saved, the same button closes the window, and cancel() then only hides and
  // deletes it.
  cancelButton_->setText(state_ == State::Succeeded ? QStringLiteral("关闭") : QStringLiteral("取消"));
  // The window grows with a long text instead of cutting it off.
  layout()->activate();
  const int height = hasHeightForWidth() ? heightForWidth(width()) : sizeHint().height();
  // The window only ever grows here and is never shrunk back when the text gets shorter.
  if (height > this->height()) resize(width(), height);
}

void DownloadProgressWindow::resume() {
  if (state_ == State::Running) {
    job_->retryNow();
    return;
  }
  // A cancelled or saved download is not started again from this window.
  if (state_ != State::Failed && state_ != State::Stopped) return;
  state_ = State::Running;
  errorText_.clear();
  // Restarts polling with an immediate poll, as the constructor does.
  job_->start();
  pollTimer_.start();
  poll();
}

void DownloadProgressWindow::stop() {
  if (state_ != State::Running) return;
  job_->stop();
  // Waits for the run to end so that onJobFinished finds its result in the progress.
  job_->wait();
  // The finish reaches the window through the event queue; the quitting program may not
  // run it, so the state is taken here.
  onJobFinished();
}

void DownloadProgressWindow::openFolder() {
  if (openFolder_) openFolder_(PathText(job_->request().target.parent_path()));
}

void DownloadProgressWindow::cancel() {
  // A second cancel does nothing.
  if (state_ == State::Cancelled) return;
  if (state_ != State::Succeeded) {
    pollTimer_.stop();
    // The state is set before the job is cancelled, so the queued finish that follows is dropped
    // by onJobFinished.
    state_ = State::Cancelled;
    job_->cancel();
    job_->wait();
    job_->cancel();  // after the run: removes what a run that was ending left behind
    showState(job_->progress());
    // A cancel is reported as not succeeded. After a success, nothing is emitted again.
    emit finished(targetPath(), false);
  }
  hide();
  // The window deletes itself, so holders of a pointer to it must not use that pointer after this.
  deleteLater();
}

void DownloadProgressWindow::closeEvent(QCloseEvent* event) {
  // Closing the window never throws the download away, whether the user closes it or the
  // quitting program does: a running download stops and keeps what it holds, and choosing
  // the file again goes on from there. Only 取消 removes the partial file.
  stop();
  event->accept();
  // Only a close that comes from the window system deletes the window. When the program closes it,
  // deleting it is left to its owner.
  if (event->spontaneous()) deleteLater();
}

}  // namespace vantrel
