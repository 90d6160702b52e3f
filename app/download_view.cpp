#include "app/download_view.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QMetaObject>
#include <QStandardPaths>
#include <QUrl>

#include "app/download_result_text.h"
#include "download/content_disposition.h"
#include "download/download_policy.h"
#include "download/file_name.h"
#include "download/transfer_failure.h"
#include "text/ascii.h"
#include "text/code_page.h"

namespace vantrel {
namespace {

std::filesystem::path LocalPath(const QString& path) {
  return std::filesystem::path(path.toStdString());
}

// The folder in the desktop's file manager; never the file itself, which the program
// does not open.
void ShowFolder(const QString& folder) {
  QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

// Why an address gave no file. A hidden view has no page to show it on, and the user must
// learn why nothing came. Not modal: the window and the other downloads go on while the
// user reads it.
void ShowNoFile(QWidget* owner, const QString& reason, const QString& address) {
  auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("下载失败"), reason + QStringLiteral("：") + address,
                              QMessageBox::Ok, owner->window());
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::NonModal);
  box->show();
}

}  // namespace

DownloadView::DownloadView(QWidget* parent) : QWidget(parent) {
  setTransferOptions(options_);
}

DownloadView::~DownloadView() {
  // The engine stops and ends its thread before anything it reports to goes away.
  engine_.reset();
  qDeleteAll(findChildren<DownloadProgressWindow*>(Qt::FindDirectChildrenOnly));
}

void DownloadView::setSaveDialog(SaveDialog dialog) {
  saveDialog_ = std::move(dialog);
}

void DownloadView::setFolderOpener(FolderOpener opener) {
  folderOpener_ = std::move(opener);
}

void DownloadView::setTransferOptions(TransferOptions options) {
  options_ = std::move(options);
  if (engine_) {
    engine_->setOptions(options_);
    return;
  }
  // Each push becomes one queued event; the engine's thread never waits for the window.
  engine_ = std::make_unique<DownloadEngine>(
      options_,
      [this](DownloadId id, const DownloadStatus& status) {
        QMetaObject::invokeMethod(this, [this, id, status] { onStatus(id, status); }, Qt::QueuedConnection);
      },
      [this](LookupId id, const LookupAnswer& answer) {
        QMetaObject::invokeMethod(this, [this, id, answer] { onAnswer(id, answer); }, Qt::QueuedConnection);
      });
}

void DownloadView::setRetryOptions(RetryOptions options) {
  TransferOptions changed = options_;
  changed.retry = options;
  setTransferOptions(changed);
}

QList<DownloadProgressWindow*> DownloadView::progressWindows() const {
  QList<DownloadProgressWindow*> windows;
  for (DownloadProgressWindow* window : findChildren<DownloadProgressWindow*>(Qt::FindDirectChildrenOnly)) {
    const bool gone = window->state() == DownloadProgressWindow::State::Cancelled ||
                      (window->closedByUser() && !window->running());
    if (!gone) windows.append(window);
  }
  return windows;
}

int DownloadView::runningDownloads() const {
  int count = 0;
  for (const DownloadProgressWindow* window : progressWindows()) count += window->running() ? 1 : 0;
  return count;
}

void DownloadView::stopDownloads() {
  engine_->stopAll();
  // The pushes of the stop may never be handled by a quitting program: the state is taken here.
  for (const auto& [id, window] : windows_) {
    if (window) window->showStatus(engine_->status(id));
  }
}

void DownloadView::navigate(const Text& address) {
  const QString shown = QString::fromStdU16String(GbkToUtf16(address));
  const std::string_view trimmed = TrimAsciiSpace(address);
  if (!IsWebAddress(trimmed)) {
    emit navigationComplete(shown);
    return;
  }
  load(Text(trimmed), shown, 0);
}

void DownloadView::load(const Text& url, QString address, int refreshHops) {
  navigations_[engine_->lookUp(url)] = Navigation{std::move(address), refreshHops};
}

void DownloadView::onAnswer(LookupId id, const LookupAnswer& answer) {
  const auto found = navigations_.find(id);
  if (found == navigations_.end()) return;
  const Navigation navigation = found->second;
  switch (answer.stage) {
    case LookupAnswer::Stage::Failed:
      ShowNoFile(this, DownloadResultText(answer.result), navigation.address);
      complete(id);
      return;
    case LookupAnswer::Stage::Head:
      if (answer.head.status < 200 || answer.head.status > 299) {
        // An error answer is a page, not a file to save.
        engine_->drop(id);
        ShowNoFile(this, DownloadResultText(StatusFailure(answer.head.status)), navigation.address);
        complete(id);
      } else if (IsFile(answer.head)) {
        offerFile(id, answer.head);
        complete(id);
      } else {
        engine_->readPage(id);
      }
      return;
    case LookupAnswer::Stage::Page:
      if (const auto next = NextRefreshHop(answer.body, answer.head.finalUrl, navigation.refreshHops, options_.maxRefreshHops)) {
        navigations_.erase(found);
        load(*next, navigation.address, navigation.refreshHops + 1);
        return;
      }
      ShowNoFile(this, QStringLiteral("这个地址打开的是网页，不是文件"), navigation.address);
      complete(id);
      return;
  }
}

void DownloadView::offerFile(LookupId id, const ResponseHead& head) {
  const std::string proposedName = SanitizeFileName(ProposedFileName(head.contentDisposition, head.finalUrl));
  const std::filesystem::path folder =
      ProposedFolder(LocalPath(QStandardPaths::writableLocation(QStandardPaths::DownloadLocation)),
                     LocalPath(QDir::homePath()));
  const QString chosen = askForTarget(QDir(QString::fromStdString(folder.string())).filePath(QString::fromStdString(proposedName)));
  if (chosen.isEmpty()) {
    engine_->drop(id);
    return;
  }
  const QFileInfo chosenInfo(chosen);
  const std::filesystem::path target =
      ChosenTarget(LocalPath(chosenInfo.absolutePath()), chosenInfo.fileName().toStdString());
  // A file being downloaded already is shown, not refused in a second window.
  for (DownloadProgressWindow* window : progressWindows()) {
    if (window->running() && LocalPath(window->targetPath()) == target) {
      engine_->drop(id);
      window->showNormal();
      window->raise();
      window->activateWindow();
      return;
    }
  }
  // Windows the user closed while their downloads stopped are let go now.
  for (DownloadProgressWindow* closed : findChildren<DownloadProgressWindow*>(Qt::FindDirectChildrenOnly)) {
    if (closed->closedByUser() && !closed->running()) closed->deleteLater();
  }
  const DownloadId download = engine_->download(id, target);
  auto* window = new DownloadProgressWindow(*engine_, download, target,
                                            folderOpener_ ? folderOpener_ : FolderOpener(ShowFolder), this);
  windows_[download] = window;
  connect(window, &DownloadProgressWindow::finished, this, &DownloadView::downloadFinished);
  window->show();
}

void DownloadView::onStatus(DownloadId id, const DownloadStatus& status) {
  const auto found = windows_.find(id);
  if (found == windows_.end()) return;
  if (found->second) found->second->showStatus(status);
}

QString DownloadView::askForTarget(const QString& proposedPath) {
  if (saveDialog_) return saveDialog_(proposedPath);
  return QFileDialog::getSaveFileName(window(), QStringLiteral("保存文件"), proposedPath);
}

void DownloadView::complete(LookupId id) {
  const auto found = navigations_.find(id);
  if (found == navigations_.end()) return;
  const QString address = found->second.address;
  navigations_.erase(found);
  emit navigationComplete(address);
}

}  // namespace vantrel
