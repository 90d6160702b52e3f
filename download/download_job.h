#pragma once
// One download from start to end: the transfer, the partial file beside the target and its
// record, resume from an earlier run, retries after breaks, cancel and stop, the speed.
// A job runs on a thread of its own and reports its end once per run.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "download/download_result.h"
#include "download/file_transfer.h"
#include "net/transfer_options.h"
#include "text/text.h"

namespace vantrel {

struct RetryOptions {
  // Tries after the first one, counted afresh whenever a try brought new bytes.
  int maxRetries = 5;
  // The wait before the first retry; each further retry waits twice as long.
  std::chrono::milliseconds firstWait{std::chrono::seconds(1)};
  // A server's Retry-After up to this long is waited for; a longer one is not believed.
  std::chrono::seconds longestRetryAfter{std::chrono::minutes(5)};
};

struct DownloadRequest {
  Text url;  // the file's address (the final one, when an early transfer comes with it)
  std::filesystem::path target;  // the file's final name; the partial file lies beside it
  TransferOptions transfer;
  RetryOptions retry;
};

enum class DownloadPhase { Transferring, WaitingToRetry, Finished };

struct DownloadProgress {
  DownloadPhase phase = DownloadPhase::Transferring;
  std::uint64_t done = 0;  // bytes of the file held, a resumed part included
  std::int64_t total = -1;  // -1 while unknown
  double bytesPerSecond = 0;
  // Above 0: this run picked up a partial file from an earlier one, at this byte.
  std::uint64_t resumedFrom = 0;
  // The retry under way or waited for (0: the first try) and the wait still left.
  int retry = 0;
  int maxRetries = 0;
  std::chrono::milliseconds retryIn{0};
  // Why the last try ended, while the job waits to retry.
  std::optional<DownloadResult> lastFailure;
  // Set once the run has finished.
  std::optional<DownloadResult> result;
};

class DownloadJob {
 public:
  // Called on the job's thread at the end of each run.
  using Finished = std::function<void(const DownloadResult&)>;

  // `early`: a transfer of the address whose head is in and whose body waits for a
  // decision; the job takes it over instead of asking again, unless it resumes.
  DownloadJob(DownloadRequest request, Finished finished, std::unique_ptr<FileTransfer> early = nullptr);
  // Stops a running job (its partial file and record stay) and waits for it.
  ~DownloadJob();
  DownloadJob(const DownloadJob&) = delete;
  DownloadJob& operator=(const DownloadJob&) = delete;

  // Starts a run: the first one, or another after a run ended without the file, which
  // goes on from the bytes confirmed. Nothing while a run is under way.
  void start();
  // Ends the wait before a retry at once.
  void retryNow();
  // Ends the run and removes the partial file and its record (also after a run ended).
  // A job whose last run was refused because another one holds the file removes nothing.
  void cancel();
  // Ends the run and keeps the partial file and its record for a later run.
  void stop();
  // Waits until the run under way has ended.
  void wait();

  bool running() const;
  DownloadProgress progress() const;
  const DownloadRequest& request() const { return request_; }
  std::filesystem::path partialPath() const;
  std::filesystem::path recordPath() const;

 private:
  enum class Ending { None, Cancel, Stop };
  class Run;

  void finish(const DownloadResult& result);

  DownloadRequest request_;
  Finished finished_;
  std::unique_ptr<FileTransfer> early_;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  Ending ending_ = Ending::None;
  bool retryNow_ = false;
  bool running_ = false;
  bool held_ = false;  // the last run took the partial file's lock
  FileTransfer* current_ = nullptr;  // the try under way, to cancel it
  DownloadProgress progress_;
  std::thread thread_;
};

// The partial file of a target: "<target>.part", beside it.
std::filesystem::path PartialPathFor(const std::filesystem::path& target);

}  // namespace vantrel
