#include "app/downloads/download_list.h"

#include <QFileInfo>
#include <QMetaObject>

#include "app/downloads/download_list_file.h"
#include "app/downloads/download_result_text.h"
#include "app/downloads/partial_path.h"
#include "app/local_path.h"
#include "app/program_settings.h"
#include "text/code_page.h"

namespace vantrel {
namespace {

bool IsEnd(DownloadState state) {
  return state == DownloadState::Finished || state == DownloadState::Failed || state == DownloadState::Cancelled;
}

// Whether a pushed state is what the engine was told to reach (or an end, after which it
// does nothing more): the row shows the truth again.
bool Agrees(DownloadState pushed, DownloadState ahead) {
  return IsEnd(pushed) || (pushed == DownloadState::Paused) == (ahead == DownloadState::Paused);
}

}  // namespace

DownloadList::DownloadList(QString dataFolder, TransferOptions options, QObject* parent)
    : QObject(parent), dataFolder_(std::move(dataFolder)), options_(std::move(options)) {
  connect(&model_, &DownloadListModel::changed, this, &DownloadList::saveSoon);
}

DownloadList::~DownloadList() {
  pauseAllForQuit();
  finish(std::chrono::steady_clock::time_point::max());
  engine_.reset();
  writer_.reset();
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
    engine_->setGlobalSpeedLimit(globalSpeedLimit());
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
  ahead_.erase(id);
}

void DownloadList::startInEngine(const DownloadEntry& entry, std::optional<LookupId> lookup) {
  forget(entry.id);
  const std::filesystem::path target = LocalPath(entry.target);
  // The page the address came from lets the engine renew an address that stops serving the file.
  const Text page = Utf16ToGbk(entry.page.toStdU16String());
  const DownloadId engineId = lookup ? engine().download(*lookup, target, page)
                                     : engine().download(Text(entry.url.toStdString()), target, page);
  engineIds_[entry.id] = engineId;
  if (entry.speedLimit > 0) engine().setSpeedLimit(engineId, entry.speedLimit);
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
  writer_ = std::make_unique<DownloadListWriter>(
      filePath(), [this](const std::optional<DurableError>& error) {
        QMetaObject::invokeMethod(this, [this, error] { saveTried(error); }, Qt::QueuedConnection);
      });
  {
    const QSignalBlocker quiet(&model_);  // loading is no change to write back
    model_.reset(std::move(loaded.entries));
  }
  // What the start found out (a download that had finished, a record left behind) is
  // written back, so that the kept list tells the truth too.
  if (loaded.corrected) saveSoon();
}

DownloadId DownloadList::add(const QByteArray& url, const QString& page, const QString& target,
                             std::optional<LookupId> lookup, bool replace, bool* started) {
  ensureLoaded();
  for (const DownloadEntry& entry : model_.entries()) {
    if (entry.target != target || entry.missing || entry.status.state == DownloadState::Cancelled) continue;
    const DownloadId id = entry.id;
    const DownloadState state = entry.status.state;
    const bool goesOn = CanContinue(entry) || state == DownloadState::WaitingToRetry;
    const bool again = state == DownloadState::Finished && (replace || !QFileInfo::exists(target));
    if (started) *started = goesOn || again;
    if (!goesOn && !again) {
      if (lookup) engine().drop(*lookup);
      model_.setNote(id, state == DownloadState::Finished ? QStringLiteral("这个文件已经下载好了")
                                                          : QStringLiteral("这个文件已经在下载了"));
      return id;
    }
    // It goes on at once from the address just found: a file's address on a sharing site
    // may not last, and the record still makes sure that it is the same file. The engine's
    // download of the old address stops first (its partial file stays).
    if (const auto engineId = engineIdOf(id)) engine_->pause(*engineId);
    model_.setAddress(id, url, page);
    if (again) {
      // A new download into the same name: the old file stays until the new one is whole.
      DownloadStatus fresh;
      fresh.state = DownloadState::Connecting;
      model_.update(id, fresh);
    }
    startInEngine(*model_.find(id), lookup);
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
  // It waits for its place among the downloads at once until the engine says it connects.
  entry.status.state = DownloadState::Queued;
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
  // The list keeps the address that serves the file now: 复制下载地址 and the next start ask it.
  if (!pushed.renewedAddress.empty()) {
    const QByteArray live = QByteArray::fromStdString(pushed.renewedAddress);
    if (live != entry->url) model_.setAddress(id, live, entry->page);
  }
  const DownloadState before = entry->status.state;
  const QString target = entry->target;
  if (const auto ahead = ahead_.find(id); ahead != ahead_.end() && Agrees(status.state, ahead->second)) {
    ahead_.erase(ahead);
  }
  model_.update(id, status);
  const bool ending = status.state == DownloadState::Finished || status.state == DownloadState::Failed ||
                      status.state == DownloadState::Cancelled || status.state == DownloadState::Paused;
  if (ending && status.state != before) emit ended(id, target, status.state);
}

DownloadState DownloadList::stateAhead(DownloadId id) const {
  if (const auto ahead = ahead_.find(id); ahead != ahead_.end()) return ahead->second;
  const DownloadEntry* entry = model_.find(id);
  return entry ? entry->status.state : DownloadState::Cancelled;
}

void DownloadList::pause(DownloadId id) {
  const auto engineId = engineIdOf(id);
  if (!engineId || !IsActive(stateAhead(id))) return;
  engine_->pause(*engineId);
  ahead_[id] = DownloadState::Paused;
}

void DownloadList::resume(DownloadId id) {
  ensureLoaded();
  const DownloadEntry* entry = model_.find(id);
  if (!entry) return;
  const auto engineId = engineIdOf(id);
  const DownloadState state = stateAhead(id);
  if (state == DownloadState::WaitingToRetry) {
    if (engineId) engine_->resume(*engineId);
    return;
  }
  if (IsActive(state) || (state == DownloadState::Finished && !entry->missing)) return;
  // The partial file went away since the list was read: say so rather than start over
  // silently; 重试 on a row that says so starts over.
  if (!entry->missing && entry->status.done > 0 && state != DownloadState::Cancelled &&
      !QFileInfo::exists(PartialPathOf(entry->target))) {
    // A pause still on its way keeps its partial file: it is there once the pause lands.
    if (!ahead_.contains(id)) {
      model_.setMissing(id, true);
      return;
    }
  }
  // The engine's own download goes on; a cancelled one, a vanished one, or one of an
  // earlier run starts anew in the engine, from its partial file when it can.
  if (engineId && !entry->missing && state != DownloadState::Cancelled) {
    engine_->resume(*engineId);
    ahead_[id] = DownloadState::Queued;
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
  for (const auto& [id, engineId] : engineIds_) pause(id);
}

std::uint64_t DownloadList::globalSpeedLimit() const {
  if (!globalSpeedLimit_) globalSpeedLimit_ = ProgramSettings(dataFolder_).globalSpeedLimit();
  return *globalSpeedLimit_;
}

void DownloadList::setGlobalSpeedLimit(std::uint64_t bytesPerSecond) {
  ProgramSettings(dataFolder_).setGlobalSpeedLimit(bytesPerSecond);
  globalSpeedLimit_ = bytesPerSecond;
  if (engine_) engine_->setGlobalSpeedLimit(bytesPerSecond);
  emit globalSpeedLimitChanged(bytesPerSecond);
}

bool DownloadList::holdsSleep() const {
  return ProgramSettings(dataFolder_).holdSleepWhileDownloading();
}

void DownloadList::setHoldsSleep(bool hold) {
  ProgramSettings(dataFolder_).setHoldSleepWhileDownloading(hold);
  emit holdsSleepChanged(hold);
}

void DownloadList::setSpeedLimit(DownloadId id, std::uint64_t bytesPerSecond) {
  ensureLoaded();
  model_.setSpeedLimit(id, bytesPerSecond);
  if (const auto engineId = engineIdOf(id)) engine_->setSpeedLimit(*engineId, bytesPerSecond);
}

void DownloadList::clearFinished() {
  ensureLoaded();
  std::vector<DownloadId> ids;
  for (const DownloadEntry& entry : model_.entries()) {
    if (entry.status.state == DownloadState::Finished) ids.push_back(entry.id);
  }
  for (DownloadId id : ids) remove(id);
}

void DownloadList::prepareForSleep(std::function<void()> written) {
  saveNow();
  if (!engine_) {
    written();
    return;
  }
  // Back on the window's thread once the engine has written every record.
  engine_->checkpointAll([this, written = std::move(written)] {
    QMetaObject::invokeMethod(this, written, Qt::QueuedConnection);
  });
}

void DownloadList::wake() {
  if (engine_) engine_->wake();
}

QStringList DownloadList::runningNames() {
  QStringList names;
  if (!loaded_) return names;
  for (const DownloadEntry& entry : model_.newestFirst()) {
    if (IsActive(entry.status.state)) names.append(entry.target);
  }
  return names;
}

void DownloadList::pauseAllForQuit() {
  if (!loaded_ || quitting_) return;
  quitting_ = true;
  if (engine_) engine_->pauseAllSoon();
}

bool DownloadList::finish(std::chrono::steady_clock::time_point deadline) {
  if (!loaded_ || finished_) return true;
  if (engine_ && !engine_->waitPaused(deadline)) return false;
  {
    // The pushes of the pause may never be handled by a quitting program: the state is
    // taken here, and nobody is told of it while the program ends.
    const QSignalBlocker quiet(this);
    std::vector<std::pair<DownloadId, DownloadStatus>> last;
    for (const auto& [engineId, running] : byEngineId_) last.emplace_back(engineId, engine_->status(engineId));
    for (const auto& [engineId, status] : last) push(engineId, status);
  }
  saveNow();
  if (!writer_->waitTried(deadline)) return false;
  finished_ = true;
  return true;
}

bool DownloadList::hasUnfinished() {
  ensureLoaded();
  const DownloadListModel::Tally& tally = model_.tally();
  return tally.running > 0 || tally.toContinue > 0;
}

void DownloadList::saveSoon() {
  if (savePosted_) return;
  // Changes made in one turn of the loop (a list cleared row by row) make one write.
  savePosted_ = true;
  QMetaObject::invokeMethod(this, &DownloadList::saveNow, Qt::QueuedConnection);
}

void DownloadList::saveNow() {
  if (!savePosted_ || !writer_) return;
  savePosted_ = false;
  writer_->write(model_.newestFirst());
}

void DownloadList::saveTried(const std::optional<DurableError>& error) {
  const QString problem = error ? SaveProblemText(*error) : QString();
  if (problem == saveProblem_) return;
  saveProblem_ = problem;
  emit saveProblemChanged(saveProblem_);
}

}  // namespace vantrel
