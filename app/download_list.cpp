#include "app/download_list.h"

#include <QFileInfo>
#include <QMetaObject>

#include "app/download_list_file.h"
#include "app/partial_path.h"

namespace vantrel {
namespace {

// At most a few writes a second, however often the downloads report.
constexpr int kSaveDelayMs = 400;

std::filesystem::path LocalPath(const QString& path) {
  return std::filesystem::path(path.toStdString());
}

}  // namespace

DownloadList::DownloadList(QString dataFolder, TransferOptions options, QObject* parent)
    : QObject(parent), dataFolder_(std::move(dataFolder)), options_(std::move(options)) {
  saveTimer_.setSingleShot(true);
  saveTimer_.setInterval(kSaveDelayMs);
  connect(&saveTimer_, &QTimer::timeout, this, &DownloadList::saveNow);
  connect(&model_, &DownloadListModel::changed, this, &DownloadList::saveSoon);
}

DownloadList::~DownloadList() {
  // Pauses every download, keeping its partial file, and ends the thread; the events it
  // queued go with this object.
  if (engine_) engine_->stopAll();
  const QSignalBlocker quiet(this);  // nobody is told of a stop while the list goes away
  for (const auto& [engineId, running] : byEngineId_) push(engineId, engine_->status(engineId));
  engine_.reset();
  if (loaded_) saveNow();
}

DownloadEngine& DownloadList::engine() {
  if (!engine_) {
    // Each push becomes one queued event; the engine's thread never waits for the window.
    engine_ = std::make_unique<DownloadEngine>(
        options_,
        [this](DownloadId id, const DownloadStatus& status) {
          QMetaObject::invokeMethod(this, [this, id, status] { push(id, status); }, Qt::QueuedConnection);
        },
        [this](LookupId id, const LookupAnswer& answer) {
          QMetaObject::invokeMethod(this, [this, id, answer] { emit lookupAnswered(id, answer); },
                                    Qt::QueuedConnection);
        });
  }
  return *engine_;
}

void DownloadList::setTransferOptions(const TransferOptions& options) {
  options_ = options;
  if (engine_) engine_->setOptions(options_);
}

void DownloadList::setRetryOptions(const RetryOptions& options) {
  options_.retry = options;
  if (engine_) engine_->setOptions(options_);
}

std::optional<DownloadId> DownloadList::engineIdOf(DownloadId id) const {
  const auto found = engineIds_.find(id);
  if (found == engineIds_.end()) return std::nullopt;
  return found->second;
}

void DownloadList::forget(DownloadId id) {
  const auto found = engineIds_.find(id);
  if (found == engineIds_.end()) return;
  byEngineId_.erase(found->second);
  engineIds_.erase(found);
}

void DownloadList::startInEngine(const DownloadEntry& entry, std::optional<LookupId> lookup) {
  forget(entry.id);
  const std::filesystem::path target = LocalPath(entry.target);
  const DownloadId engineId =
      lookup ? engine().download(*lookup, target) : engine().download(Text(entry.url.toStdString()), target);
  engineIds_[entry.id] = engineId;
  byEngineId_[engineId] = Running{entry.id, entry.status.breaks};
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
                             std::optional<LookupId> lookup, bool* started) {
  ensureLoaded();
  for (const DownloadEntry& entry : model_.entries()) {
    if (entry.target != target || entry.missing || entry.status.state == DownloadState::Cancelled) continue;
    if (started) *started = false;
    if (lookup) engine().drop(*lookup);
    const DownloadId id = entry.id;
    // A paused or failed one goes on from the address just found: a file's address on a
    // sharing site may not last, and the record still makes sure it is the same file.
    if (CanContinue(entry) && entry.url != url) {
      forget(id);  // the engine's download holds the old address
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
  startInEngine(entry, lookup);
  if (started) *started = true;
  return entry.id;
}

void DownloadList::push(DownloadId engineId, const DownloadStatus& pushed) {
  const auto running = byEngineId_.find(engineId);
  if (running == byEngineId_.end()) return;  // forgotten: removed, or started again
  const DownloadId id = running->second.listId;
  const DownloadEntry* entry = model_.find(id);
  if (!entry) return;
  DownloadStatus status = pushed;
  // The list counts every break across tries and runs: those of earlier runs, and those of
  // the engine's download.
  status.breaks = running->second.breaksBefore + pushed.breaks;
  // A download that has not reached the server yet knows nothing of the file: the bytes
  // held and the size stay as the list knew them.
  if (status.total < 0 && status.done == 0 && status.state != DownloadState::Cancelled) {
    status.done = entry->status.done;
    status.total = entry->status.total;
  }
  // The bytes held cannot be continued: the row says so, and the next start begins again.
  if (!IsActive(status.state) && status.startsOver) status.done = 0;
  const DownloadState before = entry->status.state;
  const QString target = entry->target;
  model_.update(id, status);
  const bool ending = status.state == DownloadState::Finished || status.state == DownloadState::Failed ||
                      status.state == DownloadState::Cancelled || status.state == DownloadState::Paused;
  if (ending && status.state != before) emit ended(id, target, status.state);
}

void DownloadList::pause(DownloadId id) {
  if (const auto engineId = engineIdOf(id)) engine_->pause(*engineId);
}

void DownloadList::resume(DownloadId id) {
  ensureLoaded();
  const DownloadEntry* entry = model_.find(id);
  if (!entry) return;
  const auto engineId = engineIdOf(id);
  if (entry->status.state == DownloadState::WaitingToRetry) {
    if (engineId) engine_->resume(*engineId);
    return;
  }
  if (IsActive(entry->status.state) || (entry->status.state == DownloadState::Finished && !entry->missing)) return;
  // The partial file went away since the list was read: say so rather than start over
  // silently; 重试 on a row that says so starts over.
  if (!entry->missing && entry->status.done > 0 && entry->status.state != DownloadState::Cancelled &&
      !QFileInfo::exists(PartialPathOf(entry->target))) {
    model_.setMissing(id, true);
    return;
  }
  // The engine's own download goes on; a cancelled one, a vanished one, or one of an
  // earlier run starts anew in the engine, from its partial file when it can.
  if (engineId && !entry->missing && entry->status.state != DownloadState::Cancelled) {
    engine_->resume(*engineId);
    return;
  }
  startInEngine(*entry);
}

void DownloadList::cancel(DownloadId id) {
  ensureLoaded();
  const DownloadEntry* entry = model_.find(id);
  if (!entry || entry->status.state == DownloadState::Finished || entry->status.state == DownloadState::Cancelled) return;
  // One of an earlier run is known to the engine only once it is handed over: the engine
  // removes its partial file and record (unless another program holds them).
  if (!engineIdOf(id)) startInEngine(*entry);
  engine_->cancel(*engineIdOf(id));
}

void DownloadList::remove(DownloadId id) {
  if (const auto engineId = engineIdOf(id)) engine_->pause(*engineId);  // the partial file stays, as the list promises
  forget(id);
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
  for (const auto& [id, engineId] : engineIds_) engine_->pause(engineId);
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
  if (engine_) engine_->stopAll();
  // The pushes of the stop may never be handled by a quitting program: the state is taken here.
  for (const auto& [engineId, running] : byEngineId_) push(engineId, engine_->status(engineId));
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
