/*
 * Takes an address the user gave, looks it up through the downloads engine and, when it leads to a
 * file, asks where to save it and adds it to the downloads list. Each lookup is remembered in
 * navigations_ under its LookupId; onAnswer carries it through the head, an optional page read and
 * refresh hops, and complete removes it and emits navigationComplete. The list, its window and the
 * desktop notifier are made on first use; settings given earlier are kept and handed over when the
 * list is made. Finished or failed downloads are announced on the desktop unless the downloads
 * window is active.
 */
#include "app/downloads/download_view.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QMetaObject>
#include <QStandardPaths>

#include "app/desktop/data_folder.h"
#include "app/desktop/desktop_notifier.h"
#include "app/downloads/download_list.h"
#include "app/downloads/download_result_text.h"
#include "app/kept_settings.h"
#include "app/local_path.h"
#include "download/content_disposition.h"
#include "download/download_policy.h"
#include "download/file_name.h"
#include "download/transfer_failure.h"
#include "text/ascii.h"
#include "text/code_page.h"

namespace vantrel {
namespace {

// The settings key under which the folder of the last save is kept.
constexpr char kLastFolderKey[] = "downloads/lastFolder";

// Why an address gave no file. A hidden view has no page to show it on, and the user must
// learn why nothing came. Not modal: the window and the other downloads go on while the
// user reads it.
void ShowNoFile(QWidget* owner, const QString& reason, const QString& address) {
  // Parented to the owner's top-level window, and deleted on close, so each message frees itself
  // once the user dismisses it.
  auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("下载失败"), reason + QStringLiteral("：") + address,
                              QMessageBox::Ok, owner->window());
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::NonModal);
  box->show();
}

}  // namespace

DownloadView::DownloadView(QWidget* parent) : QWidget(parent) {}

DownloadView::~DownloadView() {
  // Pending lookups are forgotten first, and the window is deleted before the list it was built
  // on.
  navigations_.clear();
  delete downloadsWindow_;
  // The list's engine stops and ends its thread before the view goes away.
  delete downloads_;
}

void DownloadView::setSaveDialog(SaveDialog dialog) {
  saveDialog_ = std::move(dialog);
}

void DownloadView::setFileShower(FileShower shower) {
  fileShower_ = std::move(shower);
  // A window made later gets the shower when downloadsWindow() builds it.
  if (downloadsWindow_) downloadsWindow_->setFileShower(fileShower_);
}

void DownloadView::setDataFolder(const QString& folder) {
  dataFolder_ = folder;
}

void DownloadView::setTransferOptions(TransferOptions options) {
  options_ = std::move(options);
  // Kept even before the list exists, so the list is created with the latest options.
  if (downloads_) downloads_->setTransferOptions(options_);
}

void DownloadView::setRetryOptions(RetryOptions options) {
  // Replaces only the retry part, keeping the other transfer options.
  options_.retry = options;
  if (downloads_) downloads_->setTransferOptions(options_);
}

DownloadList* DownloadView::downloads() {
  if (!downloads_) {
    // An empty data folder falls back to the user's data folder.
    const QString folder = dataFolder_.isEmpty() ? FromLocalPath(UserDataFolder()) : dataFolder_;
    downloads_ = new DownloadList(folder, options_, this);
    connect(downloads_, &DownloadList::ended, this, &DownloadView::onDownloadEnded);
    connect(downloads_, &DownloadList::lookupAnswered, this, &DownloadView::onAnswer);
  }
  return downloads_;
}

DownloadsWindow* DownloadView::downloadsWindow() {
  if (!downloadsWindow_) {
    downloadsWindow_ = new DownloadsWindow(downloads(), this);
    downloadsWindow_->setFileShower(fileShower_);
    connect(downloadsWindow_, &DownloadsWindow::addressesGiven, this, &DownloadView::addressesGiven);
  }
  return downloadsWindow_;
}

void DownloadView::restoreDownloads() {
  // The list is made here, but the window is shown only when unfinished downloads exist.
  if (downloads()->hasUnfinished()) downloadsWindow()->showInBackground(window());
}

QStringList DownloadView::runningDownloads() {
  // Does not make the list; with none made, nothing is running.
  return downloads_ ? downloads_->runningNames() : QStringList();
}

void DownloadView::stopDownloads() {
  // Downloads are paused for quitting before their window closes.
  if (downloads_) downloads_->pauseAllForQuit();
  if (downloadsWindow_) downloadsWindow_->close();
}

bool DownloadView::finishDownloads(std::chrono::steady_clock::time_point deadline) {
  // True at once when no list was ever made.
  return !downloads_ || downloads_->finish(deadline);
}

void DownloadView::onDownloadEnded(DownloadId id, const QString& target, DownloadState state) {
  const bool saved = state == DownloadState::Finished;
  // The user looking at the list sees it there; anywhere else, the desktop tells.
  if ((saved || state == DownloadState::Failed) && !(downloadsWindow_ && downloadsWindow_->isActiveWindow())) {
    if (!notifier_) {
      notifier_ = new DesktopNotifier(this);
      connect(notifier_, &DesktopNotifier::clicked, this, [this] { downloadsWindow()->showAndActivate(); });
    }
    QString body = QFileInfo(target).fileName();
    const DownloadEntry* entry = downloads()->model()->find(id);
    // The reason is added only for a failure whose entry is still in the list with a result.
    if (!saved && entry && entry->status.result) body += QStringLiteral("：") + DownloadResultText(*entry->status.result);
    notifier_->notify(saved ? QStringLiteral("下载完成") : QStringLiteral("下载失败"), body);
  }
  // Emitted for every ended download, whether or not it was announced; saved is true only for
  // Finished.
  emit downloadFinished(target, saved);
}

void DownloadView::navigate(const Text& address, const Text& page) {
  // The shown text is the whole address as given; only the space-trimmed form is checked and
  // looked up. A non-web address completes at once with no lookup.
  const QString shown = QString::fromStdU16String(GbkToUtf16(address));
  const std::string_view trimmed = TrimAsciiSpace(address);
  if (!IsWebAddress(trimmed)) {
    emit navigationComplete(shown);
    return;
  }
  load(Text(trimmed), shown, QString::fromStdU16String(GbkToUtf16(page)), 0);
}

void DownloadView::load(const Text& url, QString address, QString page, int refreshHops) {
  const LookupId id = downloads()->engine().lookUp(url);
  // The navigation waits here under its lookup id until complete or a refresh hop removes it.
  navigations_[id] = Navigation{std::move(address), std::move(page), refreshHops};
}

void DownloadView::onAnswer(LookupId id, const LookupAnswer& answer) {
  const auto found = navigations_.find(id);
  if (found == navigations_.end()) return;
  // A copy, because complete and the refresh hop erase the map entry it comes from.
  const Navigation navigation = found->second;
  DownloadEngine& engine = downloads()->engine();
  switch (answer.stage) {
    case LookupAnswer::Stage::Failed:
      ShowNoFile(this, DownloadResultText(answer.result), navigation.address);
      complete(id);
      return;
    case LookupAnswer::Stage::Head:
      // Any status outside 200–299 ends the lookup with a failure message built from that status.
      if (answer.head.status < 200 || answer.head.status > 299) {
        // An error answer is a page, not a file to save.
        engine.drop(id);
        ShowNoFile(this, DownloadResultText(StatusFailure(answer.head.status)), navigation.address);
        complete(id);
      } else if (IsFile(answer.head)) {
        offerFile(id, navigation, answer.head);
        complete(id);
      } else {
        // Neither an error nor a file: the body is read, and the answer comes back in the Page
        // stage with the navigation still waiting.
        engine.readPage(id);
      }
      return;
    case LookupAnswer::Stage::Page:
      // A refresh hop replaces this lookup with a new one under a new id, one hop further; the old
      // id is erased without completing, so navigationComplete comes once, from the new lookup.
      if (const auto next =
              NextRefreshHop(answer.body, answer.head.finalUrl, navigation.refreshHops, options_.maxRefreshHops)) {
        navigations_.erase(found);
        load(*next, navigation.address, navigation.page, navigation.refreshHops + 1);
        return;
      }
      // No further hop, whether none was found or the limit was reached: the address led only to a
      // page.
      ShowNoFile(this, QStringLiteral("这个地址打开的是网页，不是文件"), navigation.address);
      complete(id);
      return;
  }
}

void DownloadView::offerFile(LookupId lookup, const Navigation& navigation, const ResponseHead& head) {
  // The name comes from the response's Content-Disposition or final URL and is sanitized before it
  // is proposed.
  const std::string proposedName = SanitizeFileName(ProposedFileName(head.contentDisposition, head.finalUrl));
  // The folder the user last saved to, while it is there; else the download folder.
  QString folder = KeptValue(kLastFolderKey).toString();
  // The kept folder is ignored when empty or no longer a directory.
  if (folder.isEmpty() || !QFileInfo(folder).isDir()) {
    folder = QString::fromStdString(
        ProposedFolder(LocalPath(QStandardPaths::writableLocation(QStandardPaths::DownloadLocation)),
                       LocalPath(QDir::homePath()))
            .string());
  }
  const QString chosen = askForTarget(QDir(folder).filePath(QString::fromStdString(proposedName)));
  // Cancelling the dialog drops the lookup; onAnswer still calls complete afterwards, so
  // navigationComplete is emitted either way.
  if (chosen.isEmpty()) {
    downloads()->engine().drop(lookup);
    return;
  }

  const QFileInfo chosenInfo(chosen);
  // The chosen folder is kept for the next save before the download is added.
  Keep(kLastFolderKey, chosenInfo.absolutePath());
  const std::filesystem::path target =
      ChosenTarget(LocalPath(chosenInfo.absolutePath()), chosenInfo.fileName().toStdString());
  // A file already in the list is not fetched a second time into the same partial file:
  // its row comes forward, and goes on from the new address when it stands still. The
  // dialog asked before it named a file that exists: the user chose to replace it.
  const QString targetPath = FromLocalPath(target);
  // The lookup id is handed over with the download, along with whether a file already exists at
  // the target.
  const DownloadId id = downloads()->add(QByteArray::fromStdString(head.finalUrl), navigation.page, targetPath,
                                         lookup, QFileInfo::exists(targetPath));
  DownloadsWindow* window = downloadsWindow();
  // The row is brought forward in the window before the window is shown.
  window->bringForward(id);
  window->showInBackground(this->window());
}

QString DownloadView::askForTarget(const QString& proposedPath) {
  // A dialog set through setSaveDialog takes the place of the standard save dialog.
  if (saveDialog_) return saveDialog_(proposedPath);
  return QFileDialog::getSaveFileName(window(), QStringLiteral("保存文件"), proposedPath);
}

void DownloadView::complete(LookupId id) {
  const auto found = navigations_.find(id);
  // An unknown id is ignored, so completing the same lookup twice emits nothing the second time.
  if (found == navigations_.end()) return;
  const QString address = found->second.address;
  navigations_.erase(found);
  emit navigationComplete(address);
}

}  // namespace vantrel
