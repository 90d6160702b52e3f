#pragma once
// The answer of a sync that runs on the disk thread, for the loop that handed it over: the
// loop takes it when the disk thread's message arrives, or waits for it before it closes,
// cuts or forgets the file the sync is about.

#include <condition_variable>
#include <mutex>
#include <optional>

#include "download/download_result.h"

namespace vantrel {

class PendingSync {
 public:
  // On the disk thread, once the sync and whatever follows it have returned.
  void finish(std::optional<DownloadResult> failed) {
    {
      std::lock_guard lock(mutex_);
      failed_ = std::move(failed);
      done_ = true;
    }
    finished_.notify_all();
  }

  // What the sync came to, once it has returned.
  std::optional<DownloadResult> wait() {
    std::unique_lock lock(mutex_);
    finished_.wait(lock, [this] { return done_; });
    return failed_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable finished_;
  bool done_ = false;
  std::optional<DownloadResult> failed_;
};

}  // namespace vantrel
