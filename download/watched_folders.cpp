/*
 * Counts holds on folders and gathers their change notices into settled batches: watch() hands out
 * a Hold, read() collects notices and sets when they settle, nextLook() says when to call look(),
 * and look() hands back the batch for each Hold's touchedBy(). A folder for which add() returns
 * true counts as unwatched, and while any such folder is held, look() adds kAnyFolder.
 */
#include "download/watched_folders.h"

#include <algorithm>
#include <utility>

namespace vantrel {

WatchedFolders::Hold::Hold(Hold&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)), id_(std::exchange(other.id_, std::nullopt)) {}

WatchedFolders::Hold& WatchedFolders::Hold::operator=(Hold&& other) noexcept {
  if (this != &other) {
    release();
    owner_ = std::exchange(other.owner_, nullptr);
    id_ = std::exchange(other.id_, std::nullopt);
  }
  return *this;
}

void WatchedFolders::Hold::release() {
  // The exchanges empty this handle before the owner is called, so a second release, or one after
  // a move, does nothing.
  if (owner_) std::exchange(owner_, nullptr)->release(std::exchange(id_, std::nullopt));
}

bool WatchedFolders::Hold::touchedBy(const Changes& changes) const {
  if (!owner_) return false;
  return std::any_of(changes.begin(), changes.end(), [this](FolderWatch::Id changed) {
    return changed == FolderWatch::kAnyFolder || (id_ && *id_ == changed);
  });
}

WatchedFolders::Hold WatchedFolders::watch(const std::filesystem::path& folder) {
  FolderWatch::Id id = 0;
  if (watch_.add(folder, id)) {
    if (unwatched_++ == 0) lookedAt_ = Clock::now();
    return Hold(this, std::nullopt);
  }
  ++holds_[id];
  return Hold(this, id);
}

void WatchedFolders::release(const std::optional<FolderWatch::Id>& id) {
  if (!id) {
    --unwatched_;
    return;
  }
  const auto found = holds_.find(*id);
  // The watch is removed only when the last Hold on its id goes; an unknown id is ignored.
  if (found == holds_.end() || --found->second > 0) return;
  holds_.erase(found);
  watch_.remove(*id);
}

void WatchedFolders::keep(const Changes& changes) {
  for (const FolderWatch::Id id : changes) {
    if (std::find(read_.begin(), read_.end(), id) == read_.end()) read_.push_back(id);
  }
}

void WatchedFolders::read(Clock::time_point now, std::chrono::milliseconds settle) {
  const Changes changes = watch_.changes();
  if (changes.empty()) return;
  // With a settle of 500 ms, changes at 0, 400 and 800 ms after the last look() settle at 500,
  // then 900, then 1000.
  if (read_.empty()) firstRead_ = now;
  keep(changes);
  // Each further change (the next name of a folder being emptied) waits again, up to twice
  // the settling time from the first.
  settledAt_ = std::min(now + settle, firstRead_ + 2 * settle);
}

WatchedFolders::Clock::time_point WatchedFolders::nextLook(std::chrono::milliseconds interval) const {
  const bool untold = unwatched_ > 0 || (descriptor() < 0 && !holds_.empty());
  return std::min(settledAt_, untold ? lookedAt_ + interval : Clock::time_point::max());
}

WatchedFolders::Changes WatchedFolders::look(Clock::time_point now) {
  lookedAt_ = now;
  settledAt_ = Clock::time_point::max();
  keep(watch_.changes());
  if (unwatched_ > 0) read_.push_back(FolderWatch::kAnyFolder);
  return std::exchange(read_, {});
}

}  // namespace vantrel
