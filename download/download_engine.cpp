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
#include "net/curl_handles.h"

namespace vantrel {
namespace {

using Clock = std::chrono::steady_clock;

// When nothing at all is due the loop sleeps this long; a command or a socket wakes it.
constexpr std::chrono::hours kIdleSleep{1};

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

  // Runs `command` on the loop's thread and waits for it (at once when called from there).
  void call(const std::function<void()>& command) {
    if (std::this_thread::get_id() == thread_.get_id()) {
      command();
      return;
    }
    std::mutex mutex;
    std::condition_variable doneSignal;
    bool done = false;
    post([&] {
      command();
      std::lock_guard lock(mutex);
      done = true;
      doneSignal.notify_all();
    });
    std::unique_lock lock(mutex);
    doneSignal.wait(lock, [&] { return done; });
  }

  std::uint64_t newId() { return nextId_++; }

  void addDownload(DownloadId id, Text url, std::filesystem::path target, std::optional<LookupId> lookup) {
    std::optional<EarlyTransfer> early;
    if (lookup) {
      const auto found = lookups_.find(*lookup);
      if (found != lookups_.end() && found->second->canHandOver()) early = found->second->handOver();
      if (found != lookups_.end() && !early) url = found->second->url();
      lookups_.erase(*lookup);
    }
    if (early && url.empty()) url = early->connection->head().finalUrl;
    auto download = std::make_unique<FileDownload>(*this, id, std::move(url), std::move(target), std::move(early));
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

  void pauseAll() {
    for (auto& [id, download] : downloads_) download->pause();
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
    auto connection = Connection::Open(request, options_, owner);
    if (!connection || curl_multi_add_handle(multi_.get(), connection->easy()) != CURLM_OK) return nullptr;
    connection->stallClock().restart(Clock::now());
    ++hosts_[host].connections;
    live_.emplace(connection.get(), host);
    return connection;
  }

  void disconnect(Connection& connection) override {
    const auto found = live_.find(&connection);
    if (found == live_.end()) return;
    curl_multi_remove_handle(multi_.get(), connection.easy());
    --hosts_[found->second].connections;
    live_.erase(found);
    roomFreed_ = true;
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
      tick(now);
      startWaiting();
      const auto wake = nextWake(Clock::now());
      const auto sleep = std::clamp(std::chrono::duration_cast<std::chrono::milliseconds>(wake - Clock::now()),
                                    std::chrono::milliseconds(0), std::chrono::milliseconds(kIdleSleep));
      curl_multi_poll(multi_.get(), nullptr, 0, static_cast<int>(sleep.count()), nullptr);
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
    int transferring = 0;
    for (auto& [id, download] : downloads_) transferring += download->transferring() ? 1 : 0;
    while (!waiting_.empty() && transferring < std::max(1, options_.downloadsAtOnce)) {
      FileDownload* next = download(waiting_.front());
      waiting_.pop_front();
      next->start();
      transferring += next->transferring() ? 1 : 0;
    }
  }

  Clock::time_point nextWake(Clock::time_point now) const {
    // Room freed meanwhile is offered at the next tick.
    if (roomFreed_) return now;
    Clock::time_point wake = now + kIdleSleep;
    for (const auto& [id, lookup] : lookups_) wake = std::min(wake, lookup->nextWake(now));
    for (const auto& [id, download] : downloads_) wake = std::min(wake, download->nextWake(now));
    for (const auto& [host, room] : hosts_) {
      if (room.backOffUntil) wake = std::min(wake, *room.backOffUntil);
    }
    return wake;
  }

  TransferOptions options_;  // the loop's own: changed by a command
  const StatusListener onStatus_;
  const AnswerListener onAnswer_;
  CurlMulti multi_;

  std::mutex commandsMutex_;
  std::vector<std::function<void()>> commands_;
  std::atomic<std::uint64_t> nextId_{1};

  mutable std::mutex statusMutex_;
  std::map<DownloadId, DownloadStatus> published_;

  // The loop's own, touched on its thread only.
  bool quit_ = false;
  std::map<LookupId, std::unique_ptr<Lookup>> lookups_;
  std::map<DownloadId, std::unique_ptr<FileDownload>> downloads_;
  std::deque<DownloadId> waiting_;
  // The connections open to each host ("host:port"), and how many it takes while it
  // backs off after refusing one.
  struct HostRoom {
    int connections = 0;
    int cap = 0;
    std::optional<Clock::time_point> backOffUntil;
  };
  std::unordered_map<Connection*, std::string> live_;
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

DownloadId DownloadEngine::download(LookupId lookup, const std::filesystem::path& target) {
  const DownloadId id = loop_->newId();
  loop_->post([this, id, lookup, target] { loop_->addDownload(id, Text(), target, lookup); });
  return id;
}

DownloadId DownloadEngine::download(const Text& url, const std::filesystem::path& target) {
  const DownloadId id = loop_->newId();
  loop_->post([this, id, url, target] { loop_->addDownload(id, url, target, std::nullopt); });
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

void DownloadEngine::stopAll() {
  loop_->call([this] { loop_->pauseAll(); });
}

void DownloadEngine::setOptions(TransferOptions options) {
  loop_->post([this, options = std::move(options)]() mutable { loop_->setOptions(std::move(options)); });
}

DownloadStatus DownloadEngine::status(DownloadId id) const {
  return loop_->status(id);
}

}  // namespace vantrel
