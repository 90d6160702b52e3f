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

// Not modal: the window and the other downloads go on while the user reads it.
void ShowRefusedSite(QWidget* owner, const QString& address, const DownloadResult& result) {
  auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("下载失败"),
                              DownloadResultText(result) + QStringLiteral("：") + address,
                              QMessageBox::Ok, owner->window());
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->show();
}

}  // namespace

DownloadView::DownloadView(QWidget* parent) : QWidget(parent) {}

DownloadView::~DownloadView() {
  // Workers end before anything they report to goes away.
  navigations_.clear();
  qDeleteAll(findChildren<DownloadProgressWindow*>(Qt::FindDirectChildrenOnly));
}

void DownloadView::setSaveDialog(SaveDialog dialog) {
  saveDialog_ = std::move(dialog);
}

void DownloadView::setFolderOpener(FolderOpener opener) {
  folderOpener_ = std::move(opener);
}

void DownloadView::setTransferOptions(TransferOptions options) {
  options_ = options;
}

void DownloadView::setRetryOptions(RetryOptions options) {
  retryOptions_ = options;
}

QList<DownloadProgressWindow*> DownloadView::progressWindows() const {
  QList<DownloadProgressWindow*> windows;
  for (DownloadProgressWindow* window : findChildren<DownloadProgressWindow*>(Qt::FindDirectChildrenOnly)) {
    if (window->state() != DownloadProgressWindow::State::Cancelled) windows.append(window);
  }
  return windows;
}

int DownloadView::runningDownloads() const {
  int count = 0;
  for (const DownloadProgressWindow* window : progressWindows()) count += window->running() ? 1 : 0;
  return count;
}

void DownloadView::stopDownloads() {
  for (DownloadProgressWindow* window : progressWindows()) window->stop();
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
  const NavigationId id = nextId_++;
  Navigation& navigation = navigations_[id];
  navigation.address = std::move(address);
  navigation.refreshHops = refreshHops;
  navigation.transfer = std::make_unique<FileTransfer>(
      TransferRequest{url, options_, 0, {}}, [this, id](TransferEvent event) {
        QMetaObject::invokeMethod(this, [this, id, event] { onTransferEvent(id, event); }, Qt::QueuedConnection);
      });
}

void DownloadView::onTransferEvent(NavigationId id, TransferEvent event) {
  const auto found = navigations_.find(id);
  if (found == navigations_.end()) return;  // handed over to a progress window, or dropped
  Navigation& navigation = found->second;
  FileTransfer& transfer = *navigation.transfer;
  if (event == TransferEvent::Finished) {
    if (transfer.state() == TransferState::Succeeded) {
      followRefresh(id);
      return;
    }
    // A hidden view has no page to show this on, and the user must learn why nothing came.
    if (transfer.result().code == DownloadCode::CertificateNotTrusted) {
      ShowRefusedSite(this, navigation.address, transfer.result());
    }
    complete(id);
    return;
  }
  const ResponseHead& head = transfer.head();
  if (head.status < 200 || head.status > 299) {
    // An error answer is a page, not a file to save.
    complete(id);
  } else if (IsFile(head)) {
    offerFile(navigation);
    complete(id);
  } else {
    transfer.collect(kPageCap);
  }
}

void DownloadView::offerFile(Navigation& navigation) {
  const ResponseHead& head = navigation.transfer->head();
  const std::string proposedName = SanitizeFileName(ProposedFileName(head.contentDisposition, head.finalUrl));
  const std::filesystem::path folder =
      ProposedFolder(LocalPath(QStandardPaths::writableLocation(QStandardPaths::DownloadLocation)),
                     LocalPath(QDir::homePath()));
  const QString chosen = askForTarget(QDir(QString::fromStdString(folder.string())).filePath(QString::fromStdString(proposedName)));
  if (chosen.isEmpty()) return;

  const QFileInfo chosenInfo(chosen);
  DownloadRequest request{head.finalUrl,
                          ChosenTarget(LocalPath(chosenInfo.absolutePath()), chosenInfo.fileName().toStdString()),
                          options_, retryOptions_};
  // A file being downloaded already is shown, not refused in a second window.
  for (DownloadProgressWindow* window : progressWindows()) {
    if (window->running() && LocalPath(window->targetPath()) == request.target) {
      window->showNormal();
      window->raise();
      window->activateWindow();
      return;
    }
  }
  auto* window = new DownloadProgressWindow(std::move(request), std::move(navigation.transfer),
                                            folderOpener_ ? folderOpener_ : FolderOpener(ShowFolder), this);
  connect(window, &DownloadProgressWindow::finished, this, &DownloadView::downloadFinished);
  window->show();
}

QString DownloadView::askForTarget(const QString& proposedPath) {
  if (saveDialog_) return saveDialog_(proposedPath);
  return QFileDialog::getSaveFileName(window(), QStringLiteral("保存文件"), proposedPath);
}

void DownloadView::followRefresh(NavigationId id) {
  Navigation& navigation = navigations_.at(id);
  const FileTransfer& transfer = *navigation.transfer;
  const auto next = NextRefreshHop(transfer.body(), transfer.head().finalUrl, navigation.refreshHops);
  if (!next) {
    complete(id);
    return;
  }
  const Navigation done = std::move(navigation);
  navigations_.erase(id);
  load(*next, done.address, done.refreshHops + 1);
}

void DownloadView::complete(NavigationId id) {
  const auto found = navigations_.find(id);
  if (found == navigations_.end()) return;
  const QString address = found->second.address;
  // Drops a transfer still waiting for its decision (the user declined, or an error page).
  navigations_.erase(found);
  emit navigationComplete(address);
}

}  // namespace vantrel
