/*
 * Runs one download through DownloadEngine under a connection cap and blocks until the engine
 * pushes Finished or Failed or the deadline passes, keeping the most connections any status
 * reported and the last status. The status callback runs on the engine's thread and shares `end`,
 * `mostConnections` and `last` with the waiting thread under one mutex. ReadHeld turns the resume
 * record beside a target's partial file into HeldBytes, and ConfirmedCount adds up its ranges.
 */
#include "tests/chaos/chaos_download.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "download/download_engine.h"
#include "download/resume_record.h"

namespace vantrel::testing {

ChaosResult ChaosDownload(const std::string& url, const std::filesystem::path& target, const ChaosOptions& options,
                          int connections) {
  TransferOptions transfer = options.transfer;
  transfer.connectionsPerFile = connections;
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<DownloadStatus> end;
  int mostConnections = 0;
  DownloadStatus last;
  DownloadEngine engine(transfer, [&](DownloadId, const DownloadStatus& status) {
    // The caller's look runs before the mutex is taken, so the disk check never runs while this
    // mutex is held.
    if (options.onStatus) options.onStatus(status);
    std::lock_guard lock(mutex);
    mostConnections = std::max(mostConnections, status.connections);
    last = status;
    // Paused or Cancelled never come: nobody here asks for them.
    if (status.state == DownloadState::Finished || status.state == DownloadState::Failed) end = status;
    changed.notify_all();
  });
  engine.download(url, target);
  ChaosResult result;
  {
    std::unique_lock lock(mutex);
    // wait_for with a predicate rechecks after spurious wakeups and returns false only when the
    // deadline passed without an end.
    result.hung = !changed.wait_for(lock, options.deadline, [&] { return end.has_value(); });
  }
  // A hung download is paused and its thread ended; its record stays, as on quitting.
  if (result.hung) engine.stopAll();
  std::lock_guard lock(mutex);
  result.mostConnections = mostConnections;
  result.last = last;
  // An end with a result copies it; an end without one gives a default DownloadResult; no end at
  // all becomes Stopped with "hung".
  if (end && end->result) {
    result.result = *end->result;
  } else if (end) {
    result.result = {};
  } else {
    result.result = {DownloadCode::Stopped, "hung"};
  }
  return result;
}

HeldBytes ReadHeld(const std::filesystem::path& target) {
  HeldBytes held;
  held.partial = PartialPathFor(target);
  held.record = ResumeRecordPath(held.partial);
  const auto record = ReadResumeRecord(held.record);
  // A missing or unreadable record leaves `recorded` false but still fills both paths.
  if (!record) return held;
  held.recorded = true;
  held.etag = record->etag;
  held.totalLength = record->totalLength;
  // A zero confirmed start adds no empty range; confirmed 4096 plus a stretch 10000 to 12000 gives
  // two ranges, 6096 bytes for ConfirmedCount.
  if (record->confirmed > 0) held.confirmed.emplace_back(0, record->confirmed);
  for (const Stretch& stretch : record->beyond) held.confirmed.emplace_back(stretch.first, stretch.end);
  return held;
}

std::uint64_t ConfirmedCount(const HeldBytes& held) {
  std::uint64_t count = 0;
  for (const auto& [first, end] : held.confirmed) count += end - first;
  return count;
}

}  // namespace vantrel::testing
