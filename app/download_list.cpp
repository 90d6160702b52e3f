#include "app/download_list.h"

#include <QFileInfo>

#include "app/download_list_file.h"

namespace vantrel {
namespace {

// At most a few writes a second, however often the downloads report.
constexpr int kSaveDelayMs = 400;

std::filesystem::path LocalPath(const QString& path) {
  return std::filesystem::path(path.toStdString());
}

}  // namespace

DownloadList::DownloadList(QString dataFolder, QObject* parent) : QObject(parent), dataFolder_(std::move(dataFolder)) {
  saveTimer_.setSingleShot(true);
  saveTimer_.setInterval(kSaveDelayMs);
  connect(&saveTimer_, &QTimer::timeout, this, &DownloadList::saveNow);
  connect(&model_, &DownloadListModel::changed, this, &DownloadList::saveSoon);
}

DownloadList::~DownloadList() {
  if (!loaded_) return;
  feeds_.clear();  // stops and waits for every job; what they push now is dropped
  saveNow();
}

DownloadListModel* DownloadList::model() {
  ensureLoaded();
  return &model_;
}

QString DownloadList::filePath() const {
  return DownloadListPath(dataFolder_);
}

QString DownloadList::setAside() {
  ensureLoaded();
  return setAside_;
}

void DownloadList::ensureLoaded() {
  if (loaded_) return;
  loaded_ = true;
  LoadedDownloadList loaded = LoadDownloadList(filePath());
  setAside_ = loaded.setAside;
  const QSignalBlocker quiet(&model_);  // loading is no change to write back
  model_.reset(std::move(loaded.entries));
}

DownloadId DownloadList::add(const QByteArray& url, const QString& page, const QString& target,
                             std::unique_ptr<FileTransfer> early, bool* started) {
  ensureLoaded();
  for (const DownloadEntry& entry : model_.entries()) {
    if (entry.target != target || entry.missing || entry.status.state == DownloadState::Cancelled) continue;
    if (started) *started = false;
    const DownloadId id = entry.id;
    // A paused or failed one goes on from the address just found: a file's address on a
    // sharing site may not last, and the record still makes sure it is the same file.
    if (CanContinue(entry) && entry.url != url) {
      feeds_.erase(id);  // its job holds the old address
      model_.setAddress(id, url, page);
    }
    return id;
  }
  // A cancelled or vanished download of the same file gives way to the new one.
  for (const DownloadEntry& entry : model_.entries()) {
    if (entry.target == target) {
      remove(entry.id);
      break;
    }
  }
  DownloadEntry entry;
  entry.id = model_.nextId();
  entry.url = url;
  entry.page = page;
  entry.target = target;
  entry.status.state = DownloadState::Connecting;
  entry.added = QDateTime::currentDateTimeUtc();
  model_.prepend(entry);
  feedFor(entry, std::move(early)).start();
  if (started) *started = true;
  return entry.id;
}

JobStatusFeed& DownloadList::feedFor(const DownloadEntry& entry, std::unique_ptr<FileTransfer> early) {
  auto& feed = feeds_[entry.id];
  if (!feed) {
    DownloadRequest request{entry.url.toStdString(), LocalPath(entry.target), transfer_, retry_};
    feed = std::make_unique<JobStatusFeed>(
        entry.id, std::move(request), std::move(early), entry.status,
        [this](DownloadId id, const DownloadStatus& status) { push(id, status); });
  }
  return *feed;
}

void DownloadList::push(DownloadId id, const DownloadStatus& status) {
  const DownloadEntry* entry = model_.find(id);
  if (!entry) return;
  const DownloadState before = entry->status.state;
  model_.update(id, status);
  const bool ending = status.state == DownloadState::Finished || status.state == DownloadState::Failed ||
                      status.state == DownloadState::Cancelled || status.state == DownloadState::Paused;
  if (ending && status.state != before) emit ended(id, entry->target, status.state);
}

void DownloadList::pause(DownloadId id) {
  const auto feed = feeds_.find(id);
  if (feed != feeds_.end()) feed->second->pause();
}

void DownloadList::resume(DownloadId id) {
  ensureLoaded();
  const DownloadEntry* entry = model_.find(id);
  if (!entry) return;
  if (entry->status.state == DownloadState::WaitingToRetry) {
    feedFor(*entry).retryNow();
    return;
  }
  if (IsActive(entry->status.state) || (entry->status.state == DownloadState::Finished && !entry->missing)) return;
  // The partial file went away since the list was read: say so rather than start over
  // silently; 重试 on a row that says so starts over.
  if (!entry->missing && entry->status.done > 0 && entry->status.state != DownloadState::Cancelled &&
      !QFileInfo::exists(entry->target + QStringLiteral(".part"))) {
    model_.setMissing(id, true);
    return;
  }
  feedFor(*entry).start();
}

void DownloadList::cancel(DownloadId id) {
  ensureLoaded();
  const DownloadEntry* entry = model_.find(id);
  if (!entry || entry->status.state == DownloadState::Finished || entry->status.state == DownloadState::Cancelled) return;
  feedFor(*entry).cancel();
}

void DownloadList::remove(DownloadId id) {
  const auto feed = feeds_.find(id);
  if (feed != feeds_.end()) {
    feed->second->pause();  // the partial file stays, as the list promises
    feeds_.erase(feed);
  }
  model_.remove(id);
}

void DownloadList::resumeAll() {
  ensureLoaded();
  std::vector<DownloadId> ids;
  for (const DownloadEntry& entry : model_.entries()) {
    if (CanContinue(entry)) ids.push_back(entry.id);
  }
  for (DownloadId id : ids) resume(id);
}

void DownloadList::pauseAll() {
  for (auto& [id, feed] : feeds_) feed->pause();
}

void DownloadList::clearFinished() {
  ensureLoaded();
  std::vector<DownloadId> ids;
  for (const DownloadEntry& entry : model_.entries()) {
    if (entry.status.state == DownloadState::Finished) ids.push_back(entry.id);
  }
  for (DownloadId id : ids) remove(id);
}

QStringList DownloadList::runningNames() {
  QStringList names;
  if (!loaded_) return names;
  for (const DownloadEntry& entry : model_.entries()) {
    if (IsActive(entry.status.state)) names.append(QFileInfo(entry.target).fileName());
  }
  return names;
}

void DownloadList::pauseAllForQuit() {
  if (!loaded_) return;
  pauseAll();
  saveNow();
}

bool DownloadList::hasUnfinished() {
  ensureLoaded();
  for (const DownloadEntry& entry : model_.entries()) {
    if (CanContinue(entry) || IsActive(entry.status.state)) return true;
  }
  return false;
}

void DownloadList::saveSoon() {
  dirty_ = true;
  if (!saveTimer_.isActive()) saveTimer_.start();
}

void DownloadList::saveNow() {
  saveTimer_.stop();
  if (!dirty_) return;
  dirty_ = false;
  // Nothing to keep and nothing kept: no file is made.
  if (model_.entries().empty() && !QFileInfo::exists(filePath())) return;
  // A write that fails leaves the old list whole; the next change tries again.
  SaveDownloadList(filePath(), model_.entries());
}

}  // namespace vantrel
