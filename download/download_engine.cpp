#include "download/download_engine.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "download/file_download.h"
#include "download/lookup.h"
#include "download/speed_limit.h"
#include "net/curl_handles.h"

namespace vantrel {
namespace {

using Clock = std::chrono::steady_clock;

// When nothing at all is due the loop sleeps this long; a command or a socket wakes it.
constexpr std::chrono::hours kIdleSleep{1};

// How often the speed budget is shared out again while nothing else changes it (a
// connection held back or let go again).
constexpr std::chrono::milliseconds kBudgetInterval{1000};

// "host:port" of an address, the unit that the connection limit counts.
std::string HostOf(const Text& url) {
  const auto start = url.find("://");
  const auto from = start == Text::npos ? 0 : start + 3;
  const auto end = url.find_first_of("/?#", from);
  return url.substr(from, end == Text::npos ? Text::npos : end - from);
}

}  // namespace

std::filesystem::path PartialPathFor(const std::filesystem::path& target) {
  std::filesystem::path partial = target;
  return partial += ".part";
}

// The engine's disk thread: jobs one after another, each followed by its `then` posted back.
class DiskThread {
 public:
  using Post = std::function<void(std::function<void()>)>;

  explicit DiskThread(Post post) : post_(std::move(post)), thread_([this] { loop(); }) {}
  // Finishes the jobs handed over (a hung disk holds it; a quitting program does not wait
  // past its deadline), then ends.
  ~DiskThread() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }

  void run(std::function<void()> work, std::function<void()> then) {
    {
      std::lock_guard lock(mutex_);
      jobs_.emplace_back(std::move(work), std::move(then));
    }
    wake_.notify_one();
  }

 private:
  void loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return !jobs_.empty() || stopping_; });
      if (jobs_.empty()) return;
      auto [work, then] = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      work();
      post_(std::move(then));
      lock.lock();
    }
  }

  const Post post_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::pair<std::function<void()>, std::function<void()>>> jobs_;
  bool stopping_ = false;
  std::thread thread_;  // last: it starts once everything above is made
};

class DownloadEngine::Loop : public EngineContext {
 public:
  Loop(TransferOptions options, StatusListener onStatus, AnswerListener onAnswer)
      : options_(std::move(options)),
        onStatus_(std::move(onStatus)),
        onAnswer_(std::move(onAnswer)),
        multi_(curl_multi_init()),
        thread_([this] { run(); }) {}

  ~Loop() override {
    post([this] {
      for (auto& [id, download] : downloads_) download->pause();
      quit_ = true;
    });
    thread_.join();
    lookups_.clear();
    downloads_.clear();
  }

  // Runs `command` on the loop's thread, soon.
  void post(std::function<void()> command) {
    {
      std::lock_guard lock(commandsMutex_);
      commands_.push_back(std::move(command));
    }
    curl_multi_wakeup(multi_.get());
  }

  std::uint64_t newId() { return nextId_++; }

  void addDownload(DownloadId id, Text url, std::filesystem::path target, std::optional<LookupId> lookup,
                   Text page) {
    std::optional<EarlyTransfer> early;
    if (lookup) {
      const auto found = lookups_.find(*lookup);
      // A download that must wait for its place holds no connection meanwhile (nor the
      // bytes arriving on it): it asks again when its turn comes.
      if (found != lookups_.end() && found->second->canHandOver() &&
          transferringCount() + static_cast<int>(waiting_.size()) < downloadsAtOnce()) {
        early = found->second->handOver();
      }
      if (found != lookups_.end() && !early) url = found->second->url();
      lookups_.erase(*lookup);
    }
    if (early && url.empty()) url = early->connection->head().finalUrl;
    auto download = std::make_unique<FileDownload>(*this, id, std::move(url), std::move(target), std::move(early));
    download->setPage(std::move(page));
    download->queue();
    downloads_.emplace(id, std::move(download));
    waiting_.push_back(id);
  }

  void addLookup(LookupId id, Text url) {
    auto lookup = std::make_unique<Lookup>(*this, id, std::move(url));
    Lookup& started = *lookup;
    lookups_.emplace(id, std::move(lookup));
    started.start();
  }

  Lookup* lookup(LookupId id) {
    const auto found = lookups_.find(id);
    return found == lookups_.end() ? nullptr : found->second.get();
  }

  FileDownload* download(DownloadId id) {
    const auto found = downloads_.find(id);
    return found == downloads_.end() ? nullptr : found->second.get();
  }

  void dropLookup(LookupId id) { lookups_.erase(id); }

  void requeue(DownloadId id) {
    FileDownload* found = download(id);
    if (!found) return;
    switch (found->state()) {
      case DownloadState::WaitingToRetry:
        found->retryNow();
        return;
      case DownloadState::Paused:
      case DownloadState::Failed:
        found->queue();
        waiting_.push_back(id);
        return;
      default:
        return;
    }
  }

  void setOptions(TransferOptions options) { options_ = std::move(options); }

  // Pauses every download on the loop; waitPaused() with the number returned waits for it.
  std::uint64_t askPauseAll() {
    const std::uint64_t asked = ++pausesAsked_;
    post([this, asked] {
      for (auto& [id, download] : downloads_) download->pause();
      {
        std::lock_guard lock(pausedMutex_);
        pausesDone_ = asked;
      }
      pausedSignal_.notify_all();
    });
    return asked;
  }

  bool waitPaused(std::uint64_t asked, Clock::time_point deadline) {
    std::unique_lock lock(pausedMutex_);
    return pausedSignal_.wait_until(lock, deadline, [&] { return pausesDone_ >= asked; });
  }

  SpeedBudget& budget() { return budget_; }

  // The download or lookup a connection works for (0 while it is being handed over).
  DownloadId idOf(const ConnectionOwner* owner) const {
    for (const auto& [id, download] : downloads_) {
      if (download.get() == owner) return id;
    }
    for (const auto& [id, lookup] : lookups_) {
      if (lookup.get() == owner) return id;
    }
    return 0;
  }

  // Shares the speed budget out among the connections that receive now and sets each
  // one's gate where its share changed.
  void shareBudget() {
    const auto now = Clock::now();
    nextShare_ = now + kBudgetInterval;
    std::map<const Connection*, DownloadId> ids;
    std::map<DownloadId, int> counts;
    for (const auto& [connection, live] : live_) {
      if (connection->paused()) continue;
      ids[connection] = idOf(connection->owner());
      ++counts[ids[connection]];
    }
    std::vector<Receiver> receivers;
    for (const auto& [id, count] : counts) receivers.push_back({id, count});
    const auto rates = budget_.perConnection(receivers);
    for (auto& [connection, live] : live_) {
      if (connection->paused()) continue;
      const BytesPerSecond rate = rates.at(ids[connection]);
      if (rate != connection->gate().rate()) connection->gate().setRate(rate, now);
    }
  }

  // Lets the body of each connection whose gate has opened come again.
  void openGates(Clock::time_point now) {
    std::vector<Connection*> opening;
    for (const auto& [connection, live] : live_) {
      if (connection->heldByGate() && connection->gate().opensAt() <= now) opening.push_back(connection);
    }
    // libcurl may hand the held bytes over from inside; a connection may end there.
    for (Connection* connection : opening) {
      if (live_.count(connection)) connection->openGate();
    }
  }

  void checkpointAll() {
    for (auto& [id, download] : downloads_) download->checkpointNow();
  }

  // The machine slept: every connection is taken as stalled now, and every wait for a
  // retry (those of the stalls included) ends once the loop has seen them.
  void wake() {
    const auto now = Clock::now();
    const auto lapsed = now - options_.connectTimeout - options_.stallTimeout - std::chrono::milliseconds(1);
    for (auto& [connection, live] : live_) {
      if (!connection->paused()) connection->stallClock().restart(lapsed);
    }
    retryAllNow_ = true;
  }

  DownloadStatus status(DownloadId id) const {
    std::lock_guard lock(statusMutex_);
    const auto found = published_.find(id);
    return found == published_.end() ? DownloadStatus{} : found->second;
  }

  // EngineContext
  const TransferOptions& options() const override { return options_; }

  std::unique_ptr<Connection> connect(const ConnectionRequest& request, ConnectionOwner* owner, bool extra) override {
    const std::string host = HostOf(request.url);
    if (extra && !hasRoom(request.url)) return nullptr;
    // A connection held to a low rate reads in small pieces, so that each second gets its share.
    TransferOptions options = options_;
    options.receiveBufferSize = static_cast<long>(
        ReceiveBufferFor(budget_.ceiling(idOf(owner)), static_cast<std::size_t>(options_.receiveBufferSize)));
    auto connection = Connection::Open(request, options, owner);
    if (!connection || curl_multi_add_handle(multi_.get(), connection->easy()) != CURLM_OK) return nullptr;
    connection->stallClock().restart(Clock::now());
    ++hosts_[host].connections;
    live_.emplace(connection.get(), Live{host});
    // Its share before its first byte.
    shareBudget();
    return connection;
  }

  void disconnect(Connection& connection) override {
    const auto found = live_.find(&connection);
    if (found == live_.end()) return;
    curl_multi_remove_handle(multi_.get(), connection.easy());
    --hosts_[found->second.host].connections;
    live_.erase(found);
    roomFreed_ = true;
    shareBudget();
  }

  bool hasRoom(const Text& url) const override {
    const auto found = hosts_.find(HostOf(url));
    if (found == hosts_.end()) return true;
    const HostRoom& room = found->second;
    const int most = room.backOffUntil ? std::min(room.cap, options_.connectionsPerHost) : options_.connectionsPerHost;
    return room.connections < std::max(1, most);
  }

  void hostRefused(const Text& url) override {
    HostRoom& room = hosts_[HostOf(url)];
    room.cap = std::max(1, room.connections);
    room.backOffUntil = Clock::now() + options_.hostBackOff;
  }

  void offLoop(std::function<void()> work, std::function<void()> then) override {
    disk_.run(std::move(work), std::move(then));
  }

  WatchedFolders::Hold watchFolder(const std::filesystem::path& folder) override { return folders_.watch(folder); }

  void publish(DownloadId id, const DownloadStatus& status) override {
    {
      std::lock_guard lock(statusMutex_);
      published_[id] = status;
    }
    // No lock of the engine is held here: the listener may call back in.
    if (onStatus_) onStatus_(id, status);
  }

  void answer(LookupId id, const LookupAnswer& answer) override {
    if (onAnswer_) onAnswer_(id, answer);
  }

 private:
  void run() {
    while (!quit_) {
      runCommands();
      if (quit_) break;
      int running = 0;
      curl_multi_perform(multi_.get(), &running);
      int queued = 0;
      while (CURLMsg* message = curl_multi_info_read(multi_.get(), &queued)) {
        if (message->msg != CURLMSG_DONE) continue;
        Connection* connection = nullptr;
        curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &connection);
        const CURLcode code = message->data.result;
        disconnect(*connection);
        connection->owner()->onDone(*connection, code);
      }
      const auto now = Clock::now();
      openGates(now);
      tick(now);
      if (retryAllNow_) {
        retryAllNow_ = false;
        for (auto& [id, download] : downloads_) download->retryNow();
      }
      startWaiting();
      if (Clock::now() >= nextShare_) shareBudget();
      const auto wake = nextWake(Clock::now());
      const auto sleep = std::clamp(std::chrono::duration_cast<std::chrono::milliseconds>(wake - Clock::now()),
                                    std::chrono::milliseconds(0), std::chrono::milliseconds(kIdleSleep));
      // The partial files' folders wake the loop as the sockets do.
      curl_waitfd folders{};
      const unsigned watched = folders_.descriptor() >= 0 ? 1 : 0;
      if (watched) {
        folders.fd = folders_.descriptor();
        folders.events = CURL_WAIT_POLLIN;
      }
      curl_multi_poll(multi_.get(), watched ? &folders : nullptr, watched, static_cast<int>(sleep.count()), nullptr);
      foldersChanged_ = folders.revents != 0;
    }
  }

  void runCommands() {
    std::vector<std::function<void()>> commands;
    {
      std::lock_guard lock(commandsMutex_);
      commands.swap(commands_);
    }
    for (auto& command : commands) command();
  }

  void tick(Clock::time_point now) {
    for (auto& [host, room] : hosts_) {
      if (room.backOffUntil && *room.backOffUntil <= now) {
        room.backOffUntil.reset();
        roomFreed_ = true;
      }
    }
    if (roomFreed_) {
      // Connections a download left, paused or was refused are taken up by the others;
      // when they pass to another download, the one that left them says so first.
      roomFreed_ = false;
      const auto running = std::count_if(downloads_.begin(), downloads_.end(),
                                         [](const auto& entry) { return entry.second->transferring(); });
      if (running > 1) {
        for (auto& [id, download] : downloads_) download->publishConnections();
      }
      for (auto& [id, download] : downloads_) download->offerRoom();
    }
    std::vector<LookupId> over;
    for (auto& [id, lookup] : lookups_) {
      lookup->tick(now);
      if (lookup->over()) over.push_back(id);
    }
    for (const LookupId id : over) lookups_.erase(id);
    if (foldersChanged_) {
      foldersChanged_ = false;
      folders_.read(now, options_.presenceSettle);
    }
    if (now >= folders_.nextLook(options_.presenceInterval)) {
      const WatchedFolders::Changes changes = folders_.look(now);
      for (auto& [id, download] : downloads_) download->folderChanged(changes);
    }
    for (auto& [id, download] : downloads_) download->tick(now);
    // A finished or cancelled download has nothing left to do; its last status stays
    // readable.
    std::erase_if(downloads_, [](const auto& entry) {
      const DownloadState state = entry.second->state();
      return state == DownloadState::Finished || state == DownloadState::Cancelled;
    });
  }

  // Starts queued downloads, in order, while fewer than the options allow transfer.
  void startWaiting() {
    std::erase_if(waiting_, [this](DownloadId id) {
      const FileDownload* found = download(id);
      return !found || found->state() != DownloadState::Queued;
    });
    int transferring = transferringCount();
    while (!waiting_.empty() && transferring < downloadsAtOnce()) {
      FileDownload* next = download(waiting_.front());
      waiting_.pop_front();
      next->start();
      transferring += next->transferring() ? 1 : 0;
    }
  }

  int transferringCount() const {
    int transferring = 0;
    for (const auto& [id, download] : downloads_) transferring += download->transferring() ? 1 : 0;
    return transferring;
  }

  int downloadsAtOnce() const { return std::max(1, options_.downloadsAtOnce); }

  Clock::time_point nextWake(Clock::time_point now) const {
    // Room freed meanwhile is offered at the next tick.
    if (roomFreed_) return now;
    Clock::time_point wake = now + kIdleSleep;
    for (const auto& [id, lookup] : lookups_) wake = std::min(wake, lookup->nextWake(now));
    for (const auto& [id, download] : downloads_) wake = std::min(wake, download->nextWake(now));
    for (const auto& [connection, live] : live_) {
      if (connection->heldByGate()) wake = std::min(wake, connection->gate().opensAt());
    }
    for (const auto& [host, room] : hosts_) {
      if (room.backOffUntil) wake = std::min(wake, *room.backOffUntil);
    }
    return std::min(wake, folders_.nextLook(options_.presenceInterval));
  }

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

DownloadEngine::DownloadEngine(TransferOptions options, StatusListener onStatus, AnswerListener onAnswer)
    : loop_(std::make_unique<Loop>(std::move(options), std::move(onStatus), std::move(onAnswer))) {}

DownloadEngine::~DownloadEngine() = default;

LookupId DownloadEngine::lookUp(const Text& url) {
  const LookupId id = loop_->newId();
  loop_->post([this, id, url] { loop_->addLookup(id, url); });
  return id;
}

void DownloadEngine::readPage(LookupId lookup) {
  loop_->post([this, lookup] {
    if (Lookup* found = loop_->lookup(lookup)) found->readPage();
  });
}

void DownloadEngine::drop(LookupId lookup) {
  loop_->post([this, lookup] { loop_->dropLookup(lookup); });
}

DownloadId DownloadEngine::download(LookupId lookup, const std::filesystem::path& target, const Text& page) {
  const DownloadId id = loop_->newId();
  loop_->post([this, id, lookup, target, page] { loop_->addDownload(id, Text(), target, lookup, page); });
  return id;
}

DownloadId DownloadEngine::download(const Text& url, const std::filesystem::path& target, const Text& page) {
  const DownloadId id = loop_->newId();
  loop_->post([this, id, url, target, page] { loop_->addDownload(id, url, target, std::nullopt, page); });
  return id;
}

void DownloadEngine::resume(DownloadId id) {
  loop_->post([this, id] { loop_->requeue(id); });
}

void DownloadEngine::pause(DownloadId id) {
  loop_->post([this, id] {
    if (FileDownload* found = loop_->download(id)) found->pause();
  });
}

void DownloadEngine::cancel(DownloadId id) {
  loop_->post([this, id] {
    if (FileDownload* found = loop_->download(id)) found->cancel();
  });
}

void DownloadEngine::pauseAllSoon() {
  lastPauseAll_ = loop_->askPauseAll();
}

bool DownloadEngine::waitPaused(std::chrono::steady_clock::time_point deadline) {
  return loop_->waitPaused(lastPauseAll_, deadline);
}

void DownloadEngine::stopAll() {
  pauseAllSoon();
  waitPaused(std::chrono::steady_clock::time_point::max());
}

void DownloadEngine::checkpointAll(std::function<void()> written) {
  loop_->post([this, written = std::move(written)] {
    loop_->checkpointAll();
    if (written) written();
  });
}

void DownloadEngine::wake() {
  loop_->post([this] { loop_->wake(); });
}

void DownloadEngine::setOptions(TransferOptions options) {
  loop_->post([this, options = std::move(options)]() mutable { loop_->setOptions(std::move(options)); });
}

void DownloadEngine::setGlobalSpeedLimit(BytesPerSecond limit) {
  loop_->post([this, limit] {
    loop_->budget().setGlobal(limit);
    loop_->shareBudget();
  });
}

void DownloadEngine::setSpeedLimit(DownloadId id, BytesPerSecond limit) {
  loop_->post([this, id, limit] {
    loop_->budget().setLimit(id, limit);
    loop_->shareBudget();
  });
}

DownloadStatus DownloadEngine::status(DownloadId id) const {
  return loop_->status(id);
}

}  // namespace vantrel
