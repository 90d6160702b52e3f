#include "app/download_progress_window.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/download_result_text.h"

namespace vantrel {
namespace {

constexpr int kProgressSteps = 1000;

QString FormatDuration(double seconds) {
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

DownloadProgressWindow::DownloadProgressWindow(DownloadEngine& engine, DownloadId id, std::filesystem::path target,
                                               FolderOpener openFolder, QWidget* parent)
    : QWidget(parent, Qt::Window),
      engine_(engine),
      id_(id),
      target_(std::move(target)),
      openFolder_(std::move(openFolder)),
      nameLabel_(new QLabel(this)),
      progressBar_(new QProgressBar(this)),
      bytesLabel_(new QLabel(this)),
      speedLabel_(new QLabel(this)),
      statusLabel_(new QLabel(this)),
      resumeButton_(new QPushButton(QStringLiteral("继续下载"), this)),
      folderButton_(new QPushButton(QStringLiteral("打开文件夹"), this)),
      cancelButton_(new QPushButton(QStringLiteral("取消"), this)) {
  const QString name = QString::fromStdString(target_.filename().string());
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
  showProgress();
  showState();
}

QString DownloadProgressWindow::targetPath() const {
  return PathText(target_);
}

QString DownloadProgressWindow::partialPath() const {
  return PathText(PartialPathFor(target_));
}

QString DownloadProgressWindow::statusText() const {
  return statusLabel_->text();
}

void DownloadProgressWindow::showStatus(const DownloadStatus& status) {
  status_ = status;
  State next = State::Running;
  switch (status.state) {
    case DownloadState::Finished:
      next = State::Succeeded;
      break;
    case DownloadState::Failed:
      next = State::Failed;
      break;
    case DownloadState::Paused:
      next = State::Stopped;
      break;
    case DownloadState::Cancelled:
      next = State::Cancelled;
      break;
    default:
      break;
  }
  if (state_ == State::Cancelled) {
    // Cancelled by the user: the window goes once the engine has removed what it held (or
    // found the file complete already).
    if (next == State::Cancelled || next == State::Succeeded) {
      emit finished(targetPath(), next == State::Succeeded);
      deleteLater();
    }
    return;
  }
  const bool ends = state_ == State::Running && next != State::Running;
  if (ends) startsOver_ = status.result && status.result->code == DownloadCode::PartialFileDeleted;
  state_ = next;
  errorText_ = state_ == State::Failed && status.result ? DownloadResultText(*status.result) : QString();
  showProgress();
  showState();
  if (ends) emit finished(targetPath(), state_ == State::Succeeded);
}

void DownloadProgressWindow::showProgress() {
  const std::uint64_t done = status_.done;
  const std::int64_t total = status_.total;
  if (total > 0) {
    progressBar_->setRange(0, kProgressSteps);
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
  if (state_ != State::Running || status_.state != DownloadState::Transferring) {
    speedLabel_->clear();
    return;
  }
  const double speed = status_.bytesPerSecond;
  QString speedText = QStringLiteral("速度 %1/s").arg(FormatBytes(speed));
  if (total > 0 && speed > 0) {
    const double left = static_cast<double>(static_cast<std::uint64_t>(total) - std::min<std::uint64_t>(done, total));
    speedText += QStringLiteral("，剩余时间 %1").arg(FormatDuration(left / speed));
  }
  if (status_.connections > 1) speedText += QStringLiteral("，%1 个连接").arg(status_.connections);
  speedLabel_->setText(speedText);
}

void DownloadProgressWindow::showState() {
  QString text;
  switch (state_) {
    case State::Running:
      if (status_.state == DownloadState::Queued) {
        text = QStringLiteral("排队等候：同时下载的文件已达上限，前面的下载完成后自动开始");
      } else if (status_.state == DownloadState::WaitingToRetry && status_.result) {
        const qint64 seconds = (status_.retryIn.count() + 999) / 1000;
        text = QStringLiteral("%1。%2 秒后第 %3 次重试（最多 %4 次），也可以点“继续下载”立即重试。")
                   .arg(DownloadResultText(*status_.result))
                   .arg(seconds)
                   .arg(status_.retry)
                   .arg(status_.maxRetries);
      } else if (startsOver_) {
        text = QStringLiteral("临时文件已被删除，从头重新下载到 %1").arg(targetPath());
      } else if (status_.resumedFrom > 0) {
        text = QStringLiteral("接着上次已下载的 %1 继续下载到 %2")
                   .arg(FormatBytes(static_cast<double>(status_.resumedFrom)), targetPath());
      } else {
        text = QStringLiteral("正在下载到 %1").arg(targetPath());
      }
      if (status_.state == DownloadState::Transferring && status_.retry > 0) {
        text += QStringLiteral("（第 %1 次重试）").arg(status_.retry);
      }
      break;
    case State::Succeeded:
      text = QStringLiteral("下载完成：%1").arg(targetPath());
      if (status_.resumedFrom > 0) {
        text += QStringLiteral("\n接着上次已下载的 %1 继续，没有从头下载。").arg(FormatBytes(static_cast<double>(status_.resumedFrom)));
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
  if (statusLabel_->text() != text) statusLabel_->setText(text);
  const bool waiting = state_ == State::Running && status_.state == DownloadState::WaitingToRetry;
  resumeButton_->setVisible(state_ == State::Failed || state_ == State::Stopped || waiting);
  folderButton_->setVisible(state_ == State::Succeeded);
  cancelButton_->setText(state_ == State::Succeeded ? QStringLiteral("关闭") : QStringLiteral("取消"));
  // The window grows with a long text instead of cutting it off.
  layout()->activate();
  const int height = hasHeightForWidth() ? heightForWidth(width()) : sizeHint().height();
  if (height > this->height()) resize(width(), height);
}

void DownloadProgressWindow::resume() {
  if (state_ == State::Running) {
    engine_.resume(id_);  // skips a retry's wait
    return;
  }
  if (state_ != State::Failed && state_ != State::Stopped) return;
  state_ = State::Running;
  errorText_.clear();
  engine_.resume(id_);
  showState();
}

void DownloadProgressWindow::stop() {
  if (state_ == State::Running) engine_.pause(id_);
}

void DownloadProgressWindow::openFolder() {
  if (openFolder_) openFolder_(PathText(target_.parent_path()));
}

void DownloadProgressWindow::cancel() {
  if (state_ == State::Cancelled) return;
  if (state_ != State::Succeeded) {
    state_ = State::Cancelled;
    engine_.cancel(id_);
    showState();
    hide();
    return;
  }
  hide();
  deleteLater();
}

void DownloadProgressWindow::closeEvent(QCloseEvent* event) {
  // Closing the window never throws the download away, whether the user closes it or the
  // quitting program does: a running download stops and keeps what it holds, and choosing
  // the file again goes on from there. Only 取消 removes the partial file.
  event->accept();
  if (!event->spontaneous()) {
    stop();
  } else if (running()) {
    // The window is kept (hidden) until the download has stopped and said so; the view
    // lets it go afterwards.
    closedByUser_ = true;
    stop();
  } else {
    deleteLater();
  }
}

}  // namespace vantrel
