#pragma once
// An engine for tests: it keeps every status pushed and every lookup answer, and waits for
// them with a deadline, so that a fault shows as a failed expectation, never as a hang.

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "download/download_engine.h"

namespace vantrel::testing {

// Whether the download has ended its run: saved, failed, cancelled or paused.
bool IsEnd(DownloadState state);

class EngineDriver {
 public:
  // `also` runs on the engine's thread after each push is kept.
  explicit EngineDriver(TransferOptions options, DownloadEngine::StatusListener also = {});

  DownloadEngine& engine() { return *engine_; }
  DownloadId download(const std::string& url, const std::filesystem::path& target) {
    return engine_->download(url, target);
  }
  // Waits for the end of the download's run (60 s at most) and returns its status.
  DownloadStatus waitForEnd(DownloadId id);
  // Waits until a pushed status of the download meets `condition`.
  std::optional<DownloadStatus> waitFor(DownloadId id, const std::function<bool(const DownloadStatus&)>& condition,
                                        std::chrono::milliseconds timeout = std::chrono::seconds(60));
  // Every status pushed for the download so far.
  std::vector<DownloadStatus> pushes(DownloadId id) const;
  // Waits for the next answer to the lookup after the `seen` first ones.
  std::optional<LookupAnswer> waitForAnswer(LookupId id, std::size_t seen = 0,
                                            std::chrono::milliseconds timeout = std::chrono::seconds(60));

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::map<DownloadId, std::vector<DownloadStatus>> pushes_;
  std::map<LookupId, std::vector<LookupAnswer>> answers_;
  DownloadEngine::StatusListener also_;
  std::unique_ptr<DownloadEngine> engine_;  // last: its thread reports into the above
};

}  // namespace vantrel::testing
