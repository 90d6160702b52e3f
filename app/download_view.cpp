/*
 * Follows a web address the way a browser follows a link, and saves the file it leads to. Each
 * address becomes a Navigation, keyed by id, whose FileTransfer reports through events queued back
 * to this widget's thread. A non-2xx answer ends the navigation. A file is offered through a save
 * prompt and its transfer is handed to the download list. A page is read so that a refresh it
 * names can be followed as a new navigation. The download list and its window are made on first
 * use, and an ended download may raise a desktop notice.
 */
#include "app/download_view.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QMetaObject>
#include <QStandardPaths>

#include "app/desktop_notifier.h"
#include "app/download_list.h"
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

// Not modal: the window and the other downloads go on while the user reads it.
void ShowRefusedSite(QWidget* owner, const QString& address, const DownloadResult& result) {
  // Parented to the owner's top-level window and deleted when closed, so nothing else has to keep
  // it.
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
  // The window is built on the list, so it goes first.
  delete downloadsWindow_;
  delete downloads_;
}

void DownloadView::setSaveDialog(SaveDialog dialog) {
  saveDialog_ = std::move(dialog);
}

void DownloadView::setFileShower(FileShower shower) {
  fileShower_ = std::move(shower);
  // A window already made takes the new shower now; one made later gets it in downloadsWindow().
  if (downloadsWindow_) downloadsWindow_->setFileShower(fileShower_);
}

void DownloadView::setDataFolder(const QString& folder) {
  dataFolder_ = folder;
}

void DownloadView::setTransferOptions(TransferOptions options) {
  options_ = options;
  if (downloads_) downloads_->setTransferOptions(options_);
}

void DownloadView::setRetryOptions(RetryOptions options) {
  retryOptions_ = options;
  if (downloads_) downloads_->setRetryOptions(retryOptions_);
}

DownloadList* DownloadView::downloads() {
  if (!downloads_) {
    // The list is made on the first call, so a data folder set after that is not used; with none
    // set, the application's data location holds it.
    const QString folder =
        dataFolder_.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) : dataFolder_;
    downloads_ = new DownloadList(folder, this);
    downloads_->setTransferOptions(options_);
    downloads_->setRetryOptions(retryOptions_);
    connect(downloads_, &DownloadList::ended, this, &DownloadView::onDownloadEnded);
  }
  return downloads_;
}

DownloadsWindow* DownloadView::downloadsWindow() {
  if (!downloadsWindow_) {
    downloadsWindow_ = new DownloadsWindow(downloads(), this);
    downloadsWindow_->setFileShower(fileShower_);
  }
  return downloadsWindow_;
}

void DownloadView::restoreDownloads() {
  // Reading the list creates it; its window is shown only when hasUnfinished() holds.
  if (downloads()->hasUnfinished()) downloadsWindow()->showInBackground(window());
}

QStringList DownloadView::runningDownloads() {
  // Neither this nor stopDownloads() creates the list: before it exists nothing can be running.
  return downloads_ ? downloads_->runningNames() : QStringList();
}

void DownloadView::stopDownloads() {
  if (downloads_) downloads_->pauseAllForQuit();
}

void DownloadView::onDownloadEnded(DownloadId id, const QString& target, DownloadState state) {
  const bool saved = state == DownloadState::Finished;
  // The user looking at the list sees it there; anywhere else, the desktop tells.
  if ((saved || state == DownloadState::Failed) && !(downloadsWindow_ && downloadsWindow_->isActiveWindow())) {
    if (!notifier_) {
      // Made once, on the first notice; clicking a notice brings the downloads window up.
      notifier_ = new DesktopNotifier(this);
      connect(notifier_, &DesktopNotifier::clicked, this, [this] { downloadsWindow()->showAndActivate(); });
    }
    QString body = QFileInfo(target).fileName();
    const DownloadEntry* entry = downloads()->model()->find(id);
    if (!saved && entry && entry->status.result) body += QStringLiteral("：") + DownloadResultText(*entry->status.result);
    notifier_->notify(saved ? QStringLiteral("下载完成") : QStringLiteral("下载失败"), body);
  }
  emit downloadFinished(target, saved);
}

void DownloadView::navigate(const Text& address, const Text& page) {
  // The shown text is the address as given; only the trimmed bytes are checked and requested, and
  // a refused address completes at once with no request.
  const QString shown = QString::fromStdU16String(GbkToUtf16(address));
  const std::string_view trimmed = TrimAsciiSpace(address);
  if (!IsWebAddress(trimmed)) {
    emit navigationComplete(shown);
    return;
  }
  load(Text(trimmed), shown, QString::fromStdU16String(GbkToUtf16(page)), 0);
}

void DownloadView::load(const Text& url, QString address, QString page, int refreshHops) {
  // Ids only grow, and the callback carries the id rather than the Navigation, so an event for a
  // navigation already erased finds nothing and is dropped.
  const NavigationId id = nextId_++;
  Navigation& navigation = navigations_[id];
  navigation.address = std::move(address);
  navigation.page = std::move(page);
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
  // At the transfer's end a success goes on to the refresh check; any other end completes the
  // navigation, with a message only for an untrusted certificate.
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
  // Any other event means the head is in; only 200 to 299 goes on, so a 304 or 404 ends the
  // navigation without saving.
  if (head.status < 200 || head.status > 299) {
    // An error answer is a page, not a file to save.
    complete(id);
  } else if (IsFile(head)) {
    // offerFile moves the transfer away before complete() erases the navigation, so a file being
    // saved is not dropped with it.
    offerFile(navigation);
    complete(id);
  } else {
    // A page is read up to kPageCap, and its end comes back here as Finished.
    transfer.collect(kPageCap);
  }
}

void DownloadView::offerFile(Navigation& navigation) {
  const ResponseHead& head = navigation.transfer->head();
  // The name comes from Content-Disposition or the final address, made fit for a file name; the
  // folder is the Downloads location, else home.
  const std::string proposedName = SanitizeFileName(ProposedFileName(head.contentDisposition, head.finalUrl));
  const std::filesystem::path folder =
      ProposedFolder(LocalPath(QStandardPaths::writableLocation(QStandardPaths::DownloadLocation)),
                     LocalPath(QDir::homePath()));
  const QString chosen = askForTarget(QDir(QString::fromStdString(folder.string())).filePath(QString::fromStdString(proposedName)));
  // An empty answer declines: the transfer stays in the navigation, and the caller's complete()
  // drops it.
  if (chosen.isEmpty()) return;

  const QFileInfo chosenInfo(chosen);
  const std::filesystem::path target =
      ChosenTarget(LocalPath(chosenInfo.absolutePath()), chosenInfo.fileName().toStdString());
  // A file already in the list (under way, paused or done) is not fetched a second time
  // into the same partial file: its row comes forward instead.
  const DownloadId id = downloads()->add(QByteArray::fromStdString(head.finalUrl), navigation.page,
                                         QString::fromStdString(target.string()), std::move(navigation.transfer));
  DownloadsWindow* window = downloadsWindow();
  window->bringForward(id);
  window->showInBackground(this->window());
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
  // Moved out before erasing, since erase destroys the Navigation; the next hop is a new
  // navigation with a new id and one more hop.
  const Navigation done = std::move(navigation);
  navigations_.erase(id);
  load(*next, done.address, done.page, done.refreshHops + 1);
}

void DownloadView::complete(NavigationId id) {
  const auto found = navigations_.find(id);
  if (found == navigations_.end()) return;
  // Copied first: the erase destroys the string it would refer to.
  const QString address = found->second.address;
  // Drops a transfer still waiting for its decision (the user declined, or an error page).
  navigations_.erase(found);
  emit navigationComplete(address);
}

}  // namespace vantrel
