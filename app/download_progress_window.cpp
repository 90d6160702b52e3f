#include "app/download_progress_window.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <system_error>

namespace vantrel {
namespace {

// Often enough for a live figure, rarely enough to cost nothing.
constexpr int kPollIntervalMs = 200;
// Speed is measured over this much recent history.
constexpr qint64 kSpeedWindowMs = 3000;
constexpr int kProgressSteps = 1000;

QString FormatBytes(double bytes) {
  static const char* const kUnits[] = {"B", "KB", "MB", "GB", "TB"};
  int unit = 0;
  while (bytes >= 1024 && unit < 4) {
    bytes /= 1024;
    ++unit;
  }
  return unit == 0 ? QStringLiteral("%1 B").arg(static_cast<qint64>(bytes))
                   : QStringLiteral("%1 %2").arg(bytes, 0, 'f', 1).arg(QLatin1String(kUnits[unit]));
}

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

DownloadProgressWindow::DownloadProgressWindow(std::unique_ptr<FileTransfer> transfer, SaveTarget where,
                                               Text address, TransferOptions options, QWidget* parent)
    : QWidget(parent, Qt::Window),
      transfer_(std::move(transfer)),
      where_(std::move(where)),
      address_(std::move(address)),
      options_(options),
      nameLabel_(new QLabel(this)),
      progressBar_(new QProgressBar(this)),
      bytesLabel_(new QLabel(this)),
      speedLabel_(new QLabel(this)),
      statusLabel_(new QLabel(this)),
      resumeButton_(new QPushButton(QStringLiteral("继续下载"), this)),
      cancelButton_(new QPushButton(QStringLiteral("取消"), this)) {
  const QString name = QString::fromStdString(where_.target.filename().string());
  setWindowTitle(QStringLiteral("下载 %1").arg(name));
  nameLabel_->setText(name);
  nameLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  statusLabel_->setWordWrap(true);
  statusLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  progressBar_->setRange(0, kProgressSteps);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(resumeButton_);
  buttons->addWidget(cancelButton_);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(nameLabel_);
  layout->addWidget(progressBar_);
  layout->addWidget(bytesLabel_);
  layout->addWidget(speedLabel_);
  layout->addWidget(statusLabel_);
  layout->addLayout(buttons);
  resize(420, sizeHint().height());

  connect(cancelButton_, &QPushButton::clicked, this, &DownloadProgressWindow::cancel);
  connect(resumeButton_, &QPushButton::clicked, this, &DownloadProgressWindow::resume);
  connect(&pollTimer_, &QTimer::timeout, this, &DownloadProgressWindow::poll);
  pollTimer_.setInterval(kPollIntervalMs);

  transfer_->saveTo(where_);
  startPolling();
}

// The transfer's destructor cancels and joins its thread before the widgets go.
DownloadProgressWindow::~DownloadProgressWindow() = default;

QString DownloadProgressWindow::targetPath() const {
  return PathText(where_.target);
}

QString DownloadProgressWindow::partialPath() const {
  return PathText(where_.partial);
}

void DownloadProgressWindow::startPolling() {
  state_ = State::Running;
  errorText_.clear();
  samples_.clear();
  clock_.start();
  showProgress();
  showState();
  pollTimer_.start();
}

void DownloadProgressWindow::poll() {
  switch (transfer_->state()) {
    case TransferState::Running:
    case TransferState::HeadReady:
      showProgress();
      return;
    case TransferState::Succeeded:
      state_ = State::Succeeded;
      break;
    case TransferState::Failed:
    case TransferState::Cancelled:
      state_ = State::Failed;
      errorText_ = QString::fromStdString(transfer_->error());
      break;
  }
  pollTimer_.stop();
  showProgress();
  showState();
  emit finished(targetPath(), state_ == State::Succeeded);
}

double DownloadProgressWindow::bytesPerSecond() {
  const qint64 now = clock_.elapsed();
  samples_.push_back({now, transfer_->bytesDone()});
  while (samples_.size() > 2 && now - samples_.front().elapsedMs > kSpeedWindowMs) samples_.pop_front();
  const Sample& oldest = samples_.front();
  const qint64 spanMs = now - oldest.elapsedMs;
  if (spanMs <= 0) return 0;
  return static_cast<double>(samples_.back().bytes - oldest.bytes) * 1000.0 / static_cast<double>(spanMs);
}

void DownloadProgressWindow::showProgress() {
  const std::uint64_t done = transfer_->bytesDone();
  const std::int64_t total = transfer_->bytesTotal();
  if (total > 0) {
    progressBar_->setRange(0, kProgressSteps);
    progressBar_->setValue(static_cast<int>(static_cast<double>(done) * kProgressSteps / static_cast<double>(total)));
    bytesLabel_->setText(QStringLiteral("%1 / %2").arg(FormatBytes(static_cast<double>(done)),
                                                       FormatBytes(static_cast<double>(total))));
  } else {
    // Busy indicator while the size is unknown, full bar once an empty file is done.
    progressBar_->setRange(0, total == 0 ? 1 : 0);
    progressBar_->setValue(total == 0 ? 1 : 0);
    bytesLabel_->setText(FormatBytes(static_cast<double>(done)));
  }
  if (state_ != State::Running) {
    speedLabel_->clear();
    return;
  }
  const double speed = bytesPerSecond();
  QString speedText = QStringLiteral("速度 %1/s").arg(FormatBytes(speed));
  if (total > 0 && speed > 0) {
    const double left = static_cast<double>(static_cast<std::uint64_t>(total) - std::min<std::uint64_t>(done, total));
    speedText += QStringLiteral("，剩余时间 %1").arg(FormatDuration(left / speed));
  }
  speedLabel_->setText(speedText);
}

void DownloadProgressWindow::showState() {
  switch (state_) {
    case State::Running:
      statusLabel_->setText(QStringLiteral("正在下载到 %1").arg(targetPath()));
      break;
    case State::Succeeded:
      statusLabel_->setText(QStringLiteral("下载完成：%1").arg(targetPath()));
      break;
    case State::Failed:
      statusLabel_->setText(QStringLiteral("下载失败：%1\n已收到的部分保存在 %2，可以继续下载。").arg(errorText_, partialPath()));
      break;
    case State::Cancelled:
      statusLabel_->setText(QStringLiteral("已取消"));
      break;
  }
  resumeButton_->setVisible(state_ == State::Failed);
  cancelButton_->setText(state_ == State::Succeeded ? QStringLiteral("关闭") : QStringLiteral("取消"));
  // The window grows with a long error text instead of cutting it off.
  layout()->activate();
  const int height = hasHeightForWidth() ? heightForWidth(width()) : sizeHint().height();
  if (height > this->height()) resize(width(), height);
}

void DownloadProgressWindow::resume() {
  if (state_ != State::Failed) return;
  std::error_code error;
  const auto partialSize = std::filesystem::file_size(where_.partial, error);
  TransferRequest request{address_, options_, error ? 0 : partialSize};
  transfer_ = std::make_unique<FileTransfer>(std::move(request));
  transfer_->saveTo(where_);
  startPolling();
}

void DownloadProgressWindow::cancel() {
  if (state_ == State::Cancelled) return;
  if (state_ != State::Succeeded) {
    pollTimer_.stop();
    transfer_.reset();  // cancels and waits, so that nothing writes the partial file any more
    std::error_code error;
    std::filesystem::remove(where_.partial, error);
    state_ = State::Cancelled;
    showState();
    emit finished(targetPath(), false);
  }
  hide();
  deleteLater();
}

void DownloadProgressWindow::closeEvent(QCloseEvent* event) {
  // The window is the download: closing it while the file is incomplete cancels it.
  cancel();
  event->accept();
}

}  // namespace vantrel
