#pragma once
// The folders of the partial files that running downloads hold open, watched for changes
// of their names: a partial file deleted or replaced under its download, or its folder
// removed, is told to the loop at once, also while no byte arrives, and no timer looks for
// it. Downloads in one folder share its watch. Used on the engine's thread only.

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <vector>

#include "download/file_system.h"

namespace vantrel {

class WatchedFolders {
 public:
  using Clock = std::chrono::steady_clock;
  using Changes = std::vector<FolderWatch::Id>;

  // One download's share of its folder's watch, for as long as it lives.
  class Hold {
   public:
    Hold() = default;
    ~Hold() { release(); }
    Hold(Hold&& other) noexcept;
    Hold& operator=(Hold&& other) noexcept;

    // Whether something among `changes` may have happened in the folder.
    bool touchedBy(const Changes& changes) const;

   private:
    friend class WatchedFolders;
    Hold(WatchedFolders* owner, std::optional<FolderWatch::Id> id) : owner_(owner), id_(id) {}
    void release();

    WatchedFolders* owner_ = nullptr;
    std::optional<FolderWatch::Id> id_;  // none: the folder could not be watched
  };

  // A folder that cannot be watched (a system out of watches) is looked at on the timer.
  Hold watch(const std::filesystem::path& folder);

  // What the loop's poll waits on for changes; -1 when there is none.
  int descriptor() const { return watch_.descriptor(); }
  // Takes in what the descriptor told (the loop's poll found it readable), to be looked at
  // once the folder has been still for `settle` (twice that at most): a folder removed with
  // everything in it loses its files first, and is to be judged gone as a whole.
  void read(Clock::time_point now, std::chrono::milliseconds settle);
  // When the folders are to be looked at: once what was read has settled, and every
  // `interval` while a held folder has no watch or the platform gives no descriptor.
  Clock::time_point nextLook(std::chrono::milliseconds interval) const;
  // The folders whose names changed since the last look, with FolderWatch::kAnyFolder
  // when a held folder has no watch.
  Changes look(Clock::time_point now);

 private:
  void release(const std::optional<FolderWatch::Id>& id);
  void keep(const Changes& changes);

  FolderWatch watch_;
  std::map<FolderWatch::Id, int> holds_;  // per watch: one id may serve several paths
  int unwatched_ = 0;
  Clock::time_point lookedAt_;
  Changes read_;  // told, not yet looked at
  Clock::time_point firstRead_;  // of what is in `read_`
  Clock::time_point settledAt_ = Clock::time_point::max();
};

}  // namespace vantrel
