#pragma once
// The engine's thread: one libcurl multi handle that runs every lookup and download, their
// timers, the speed budget, the count of connections per host and the watch on the partial
// files' folders. Commands reach it through post(); new ids, the pause of all and the
// statuses answer any thread; everything else runs on its own.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "download/disk_thread.h"
#include "download/download_engine.h"
#include "download/engine_context.h"
#include "download/file_download.h"
#include "download/lookup.h"
#include "download/speed_limit.h"
#include "net/curl_handles.h"

namespace vantrel {

class DownloadEngine::Loop : public EngineContext {
 public:
  using Clock = std::chrono::steady_clock;

  Loop(TransferOptions options, StatusListener onStatus, AnswerListener onAnswer);
  ~Loop() override;

  // Runs `command` on the loop's thread, soon.
  void post(std::function<void()> command);

  std::uint64_t newId() { return nextId_++; }

  void addDownload(DownloadId id, Text url, std::filesystem::path target, std::optional<LookupId> lookup,
                   Text page);
  void addLookup(LookupId id, Text url);
  Lookup* lookup(LookupId id);
  FileDownload* download(DownloadId id);
  void dropLookup(LookupId id) { lookups_.erase(id); }
  void requeue(DownloadId id);
  void setOptions(TransferOptions options) { options_ = std::move(options); }

  // Pauses every download on the loop; waitPaused() with the number returned waits for it.
  std::uint64_t askPauseAll();
  bool waitPaused(std::uint64_t asked, Clock::time_point deadline);

  SpeedBudget& budget() { return budget_; }
  // Shares the speed budget out among the connections that receive now and sets each
  // one's gate where its share changed.
  void shareBudget();

  void checkpointAll();
  // The machine slept: every connection is taken as stalled now, and every wait for a
  // retry (those of the stalls included) ends once the loop has seen them.
  void wake();

  DownloadStatus status(DownloadId id) const;

  // EngineContext
  const TransferOptions& options() const override { return options_; }
  std::unique_ptr<Connection> connect(const ConnectionRequest& request, ConnectionOwner* owner, bool extra) override;
  void disconnect(Connection& connection) override;
  bool hasRoom(const Text& url) const override;
  void hostRefused(const Text& url) override;
  void offLoop(std::function<void()> work, std::function<void()> then) override {
    disk_.run(std::move(work), std::move(then));
  }
  WatchedFolders::Hold watchFolder(const std::filesystem::path& folder) override { return folders_.watch(folder); }
  void publish(DownloadId id, const DownloadStatus& status) override;
  void answer(LookupId id, const LookupAnswer& answer) override {
    if (onAnswer_) onAnswer_(id, answer);
  }

 private:
  void run();
  void runCommands();
  void tick(Clock::time_point now);
  // The download or lookup a connection works for (0 while it is being handed over).
  DownloadId idOf(const ConnectionOwner* owner) const;
  // Lets the body of each connection whose gate has opened come again.
  void openGates(Clock::time_point now);
  // Starts queued downloads, in order, while fewer than the options allow transfer.
  void startWaiting();
  int transferringCount() const;
  int downloadsAtOnce() const { return std::max(1, options_.downloadsAtOnce); }
  Clock::time_point nextWake(Clock::time_point now) const;

  TransferOptions options_;  // the loop's own: changed by a command
  const StatusListener onStatus_;
  const AnswerListener onAnswer_;
  CurlMulti multi_;

  std::mutex commandsMutex_;
  std::vector<std::function<void()>> commands_;
  // Ends before the commands and the multi handle that its posts reach.
  DiskThread disk_{[this](std::function<void()> command) { post(std::move(command)); }};
  std::atomic<std::uint64_t> nextId_{1};
  // Outlives the downloads, whose holds it counts.
  WatchedFolders folders_;
  bool foldersChanged_ = false;  // the last poll saw changes waiting

  std::atomic<std::uint64_t> pausesAsked_{0};
  std::mutex pausedMutex_;
  std::condition_variable pausedSignal_;
  std::uint64_t pausesDone_ = 0;

  mutable std::mutex statusMutex_;
  std::map<DownloadId, DownloadStatus> published_;

  // The loop's own, touched on its thread only.
  bool quit_ = false;
  bool retryAllNow_ = false;
  std::map<LookupId, std::unique_ptr<Lookup>> lookups_;
  std::map<DownloadId, std::unique_ptr<FileDownload>> downloads_;
  std::deque<DownloadId> waiting_;
  struct Live {
    std::string host;
  };
  std::unordered_map<Connection*, Live> live_;
  SpeedBudget budget_;
  Clock::time_point nextShare_;
  // The connections open to each host ("host:port"), and how many it takes while it
  // backs off after refusing one.
  struct HostRoom {
    int connections = 0;
    int cap = 0;
    std::optional<Clock::time_point> backOffUntil;
  };
  std::map<std::string, HostRoom> hosts_;
  bool roomFreed_ = false;

  std::thread thread_;  // last: it starts once everything above is made
};

}  // namespace vantrel
