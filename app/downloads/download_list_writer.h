#pragma once
// Writes the downloads list on a thread of its own, so that the window never waits on the
// disk: each hand-over replaces what waits to be written (the newest list is all that
// counts), a write in progress finishes first, and a write that fails is tried again
// after a pause until one succeeds or a newer list comes.

#include <QString>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "app/downloads/download_entry.h"
#include "download/durable_file.h"

namespace vantrel {

class DownloadListWriter {
 public:
  // Told on the writer's thread after each write: none when it succeeded, else why not.
  using Reporter = std::function<void(const std::optional<DurableError>&)>;

  DownloadListWriter(QString path, Reporter report, std::chrono::milliseconds retryPause = std::chrono::seconds(2));
  // Makes a last try at what is not written yet, then ends the thread.
  ~DownloadListWriter();
  DownloadListWriter(const DownloadListWriter&) = delete;
  DownloadListWriter& operator=(const DownloadListWriter&) = delete;

  void write(std::vector<DownloadEntry> entries);
  // Waits until every list handed over has been tried (written, or failed once), or until
  // `deadline`; true when it has.
  bool waitTried(std::chrono::steady_clock::time_point deadline);

 private:
  void run();

  const QString path_;
  const Reporter report_;
  const std::chrono::milliseconds retryPause_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable tried_;
  std::optional<std::vector<DownloadEntry>> pending_;
  std::uint64_t handedOver_ = 0;  // lists handed over so far
  std::uint64_t triedUpTo_ = 0;   // the newest of them tried
  bool failing_ = false;          // the last try failed: the pending list waits for a retry
  bool stopping_ = false;
  std::thread thread_;  // last: it starts once everything above is made
};

}  // namespace vantrel
