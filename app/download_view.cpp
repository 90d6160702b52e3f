#include "app/download_view.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMetaObject>
#include <QStandardPaths>

#include <cerrno>
#include <cstdio>

#include "app/download_progress_window.h"
#include "download/content_disposition.h"
#include "download/file_name.h"
#include "download/meta_refresh.h"
#include "text/ascii.h"
#include "text/code_page.h"

namespace vantrel {
namespace {

// Enough of a page to find a refresh tag in its head.
constexpr std::size_t kPageCap = 512 * 1024;
// A browser gives up on refresh chains much later; a download link needs one or two.
constexpr int kMaxRefreshHops = 3;
// Partial-file names tried beside one target before giving up on a fresh one.
constexpr int kMaxPartialNames = 100;

bool IsWebAddress(std::string_view address) {
  return StartsWithIgnoringAsciiCase(address, "http://") || StartsWithIgnoringAsciiCase(address, "https://");
}

// A response is a page to look at when it is HTML and not sent as an attachment;
// everything else is a file to save.
bool IsFile(const ResponseHead& head) {
  if (ParseContentDisposition(head.contentDisposition).attachment) return true;
  const std::string type = LowerAscii(TrimAsciiSpace(std::string_view(head.contentType).substr(0, head.contentType.find(';'))));
  return type != "text/html" && type != "application/xhtml+xml";
}

// Claims a partial-file name beside `target` that no other download uses: the file is
// created empty here, on the window's thread, so that two downloads of one name cannot
// pick the same one.
std::filesystem::path ClaimPartialFile(const std::filesystem::path& target) {
  for (int attempt = 0; attempt < kMaxPartialNames; ++attempt) {
    std::filesystem::path partial = target;
    partial += attempt == 0 ? std::string(".part") : "." + std::to_string(attempt) + ".part";
    if (std::FILE* file = std::fopen(partial.c_str(), "wx")) {
      std::fclose(file);
      return partial;
    }
    if (errno != EEXIST) return partial;  // the transfer reports why it cannot write
  }
  std::filesystem::path partial = target;
  return partial += ".part";
}

}  // namespace

DownloadView::DownloadView(QWidget* parent) : QWidget(parent) {}

DownloadView::~DownloadView() {
  // Workers end before anything they report to goes away.
  navigations_.clear();
  qDeleteAll(progressWindows());
}

void DownloadView::setSaveDialog(SaveDialog dialog) {
  saveDialog_ = std::move(dialog);
}

void DownloadView::setTransferOptions(TransferOptions options) {
  options_ = options;
}

QList<DownloadProgressWindow*> DownloadView::progressWindows() const {
  QList<DownloadProgressWindow*> windows;
  for (DownloadProgressWindow* window : findChildren<DownloadProgressWindow*>(Qt::FindDirectChildrenOnly)) {
    if (window->state() != DownloadProgressWindow::State::Cancelled) windows.append(window);
  }
  return windows;
}

void DownloadView::navigate(const Text& address) {
  const QString shown = QString::fromStdU16String(GbkToUtf16(address));
  const std::string_view trimmed = TrimAsciiSpace(address);
  // Nothing but web addresses: a page must not make the program open local files or run
  // a script.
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
      TransferRequest{url, options_, 0}, [this, id](TransferEvent event) {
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
    } else {
      complete(id);
    }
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
  QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
  // A missing download folder is made, as browsers do; one that cannot be made gives way
  // to the home folder.
  if (folder.isEmpty() || !QDir().mkpath(folder)) folder = QDir::homePath();
  const QString chosen = askForTarget(QDir(folder).filePath(QString::fromStdString(proposedName)));
  if (chosen.isEmpty()) return;

  // The chosen name is made safe again against the folder it was chosen in.
  const QFileInfo chosenInfo(chosen);
  const std::filesystem::path target =
      JoinInsideFolder(chosenInfo.absolutePath().toStdString(), chosenInfo.fileName().toStdString());
  const SaveTarget where{ClaimPartialFile(target), target};
  auto* window = new DownloadProgressWindow(std::move(navigation.transfer), where, head.finalUrl, options_, this);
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
  const auto reference = FindMetaRefresh(transfer.body());
  const auto next = reference ? ResolveUrl(transfer.head().finalUrl, *reference) : std::nullopt;
  if (!next || !IsWebAddress(*next) || navigation.refreshHops >= kMaxRefreshHops) {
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
