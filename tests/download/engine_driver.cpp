/*
 * Builds a download engine whose two callbacks record every status push and every lookup answer
 * under one mutex and wake any waiter through one condition variable. The wait methods scan those
 * records under the same lock with a deadline, and pushes() copies them out. A status is kept
 * before the optional extra listener runs, so that listener already finds it recorded.
 */
#include "tests/download/engine_driver.h"

namespace vantrel::testing {

// A paused download counts as ended because its run stops there, so waitForEnd also returns on a
// pause.
bool IsEnd(DownloadState state) {
  return state == DownloadState::Finished || state == DownloadState::Failed || state == DownloadState::Cancelled ||
         state == DownloadState::Paused;
}

// Both callbacks capture this; engine_ is the last member, so the mutex, maps and also_ already
// exist when the engine first reports.
EngineDriver::EngineDriver(TransferOptions options, DownloadEngine::StatusListener also)
    : also_(std::move(also)),
      engine_(std::make_unique<DownloadEngine>(
          std::move(options),
          [this](DownloadId id, const DownloadStatus& status) {
            {
              std::lock_guard lock(mutex_);
              pushes_[id].push_back(status);
            }
            // The notify comes after the lock is released, so a woken waiter need not block on it
            // again.
            changed_.notify_all();
            // also_ runs outside the lock, so it may call pushes() without deadlocking on the
            // non-recursive mutex.
            if (also_) also_(id, status);
          },
          [this](LookupId id, const LookupAnswer& answer) {
            {
              std::lock_guard lock(mutex_);
              answers_[id].push_back(answer);
            }
            changed_.notify_all();
          })) {}

std::optional<DownloadStatus> EngineDriver::waitFor(DownloadId id,
                                                    const std::function<bool(const DownloadStatus&)>& condition,
                                                    std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // The count persists across wakeups, so each status is tested once; the predicate also runs
  // before the first wait, so a status pushed before this call still counts. With 3 statuses seen
  // and none matching, the next wakeup starts at index 3.
  std::size_t checked = 0;
  std::optional<DownloadStatus> met;
  changed_.wait_for(lock, timeout, [&] {
    // operator[] creates an empty list for an id with no pushes yet.
    const auto& seen = pushes_[id];
    for (; checked < seen.size(); ++checked) {
      if (condition(seen[checked])) {
        met = seen[checked];
        return true;
      }
    }
    return false;
  });
  // Stays empty when the timeout passes without a match.
  return met;
}

DownloadStatus EngineDriver::waitForEnd(DownloadId id) {
  const auto end = waitFor(id, [](const DownloadStatus& status) { return IsEnd(status.state); });
  if (end) return *end;
  // A timeout becomes a Failed status with SetupFailed, so the test fails on it instead of
  // hanging.
  DownloadStatus timedOut;
  timedOut.state = DownloadState::Failed;
  timedOut.result = DownloadResult{DownloadCode::SetupFailed, "the test gave up waiting"};
  return timedOut;
}

std::vector<DownloadStatus> EngineDriver::pushes(DownloadId id) const {
  std::lock_guard lock(mutex_);
  const auto found = pushes_.find(id);
  // Returns a copy, so the caller reads it without holding the lock.
  return found == pushes_.end() ? std::vector<DownloadStatus>{} : found->second;
}

std::optional<LookupAnswer> EngineDriver::waitForAnswer(LookupId id, std::size_t seen,
                                                        std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // seen is how many answers the caller has already had: with seen 1 this waits for a second
  // answer and returns answers_[id][1].
  if (!changed_.wait_for(lock, timeout, [&] { return answers_[id].size() > seen; })) return std::nullopt;
  return answers_[id][seen];
}

}  // namespace vantrel::testing
