/*
 * Runs the engine's loop on a thread of its own, owning a libcurl multi handle, the lookups and
 * the downloads. Other threads post commands under commandsMutex_ and wake the poll. Each turn
 * runs the commands, drives libcurl, hands each ended connection to its owner after taking it out
 * of the loop, opens gates whose time has come, ticks hosts, lookups, folders and downloads,
 * starts queued downloads while places are free, and reshares the speed budget. It then sleeps
 * until nextWake() or a socket, command or folder event. Statuses are copied under statusMutex_ so
 * other threads can read them.
 */
#include "download/engine_loop.h"

#include <algorithm>

namespace vantrel {
namespace {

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

DownloadEngine::Loop::Loop(TransferOptions options, StatusListener onStatus, AnswerListener onAnswer)
    : options_(std::move(options)),
      onStatus_(std::move(onStatus)),
      onAnswer_(std::move(onAnswer)),
      multi_(curl_multi_init()),
      thread_([this] { run(); }) {}

DownloadEngine::Loop::~Loop() {
  // Every download is paused on the loop's own thread; quit_ then ends run() right after this
  // batch of commands.
  post([this] {
    for (auto& [id, download] : downloads_) download->pause();
    quit_ = true;
  });
  thread_.join();
  // After the join these are destroyed on the calling thread, lookups first.
  lookups_.clear();
  downloads_.clear();
}

void DownloadEngine::Loop::post(std::function<void()> command) {
  {
    std::lock_guard lock(commandsMutex_);
    commands_.push_back(std::move(command));
  }
  // Makes a curl_multi_poll under way return at once, so the command need not wait out the sleep.
  curl_multi_wakeup(multi_.get());
}

void DownloadEngine::Loop::addDownload(DownloadId id, Text url, std::filesystem::path target,
                                       std::optional<LookupId> lookup, Text page) {
  // A lookup's connection is taken over only when this download can start at once: transferring
  // plus already waiting must be under downloadsAtOnce().
  std::optional<EarlyTransfer> early;
  if (lookup) {
    const auto found = lookups_.find(*lookup);
    // A download that must wait for its place holds no connection meanwhile (nor the
    // bytes arriving on it): it asks again when its turn comes.
    if (found != lookups_.end() && found->second->canHandOver() &&
        transferringCount() + static_cast<int>(waiting_.size()) < downloadsAtOnce()) {
      early = found->second->handOver();
    }
    // Without a handover, the lookup's own address replaces the one passed in.
    if (found != lookups_.end() && !early) url = found->second->url();
    // The lookup is dropped whether or not it handed over; an unknown id erases nothing.
    lookups_.erase(*lookup);
  }
  if (early && url.empty()) url = early->connection->head().finalUrl;
  auto download = std::make_unique<FileDownload>(*this, id, std::move(url), std::move(target), std::move(early));
  download->setPage(std::move(page));
  // Queued and appended to waiting_; startWaiting() starts it in turn.
  download->queue();
  downloads_.emplace(id, std::move(download));
  waiting_.push_back(id);
}

void DownloadEngine::Loop::addLookup(LookupId id, Text url) {
  auto lookup = std::make_unique<Lookup>(*this, id, std::move(url));
  Lookup& started = *lookup;
  // Stored before start(), so that idOf() can find it when a connection it opens asks for its
  // budget ceiling.
  lookups_.emplace(id, std::move(lookup));
  started.start();
}

Lookup* DownloadEngine::Loop::lookup(LookupId id) {
  const auto found = lookups_.find(id);
  return found == lookups_.end() ? nullptr : found->second.get();
}

FileDownload* DownloadEngine::Loop::download(DownloadId id) {
  const auto found = downloads_.find(id);
  return found == downloads_.end() ? nullptr : found->second.get();
}

void DownloadEngine::Loop::requeue(DownloadId id) {
  FileDownload* found = download(id);
  if (!found) return;
  // A download waiting to retry retries now; a paused or failed one is queued again at the back;
  // any other state, Queued included, is left alone, so no id is appended twice this way.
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

std::uint64_t DownloadEngine::Loop::askPauseAll() {
  // The returned number is a ticket: waitPaused(ticket, deadline) is true once this pause command
  // has run on the loop, false when the deadline passes first.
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

bool DownloadEngine::Loop::waitPaused(std::uint64_t asked, Clock::time_point deadline) {
  std::unique_lock lock(pausedMutex_);
  return pausedSignal_.wait_until(lock, deadline, [&] { return pausesDone_ >= asked; });
}

// Linear search over downloads, then lookups; 0 when the owner is neither.
DownloadId DownloadEngine::Loop::idOf(const ConnectionOwner* owner) const {
  for (const auto& [id, download] : downloads_) {
    if (download.get() == owner) return id;
  }
  for (const auto& [id, lookup] : lookups_) {
    if (lookup.get() == owner) return id;
  }
  return 0;
}

void DownloadEngine::Loop::shareBudget() {
  const auto now = Clock::now();
  // Called on every connect and disconnect as well, each call pushes the periodic reshare one
  // second on.
  nextShare_ = now + kBudgetInterval;
  std::map<const Connection*, DownloadId> ids;
  std::map<DownloadId, int> counts;
  // Paused connections are neither counted nor given a share; the others are grouped by owner, and
  // budget_ turns each owner's count into one rate per connection.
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
    // A gate's rate is set only when it changes.
    if (rate != connection->gate().rate()) connection->gate().setRate(rate, now);
  }
}

void DownloadEngine::Loop::openGates(Clock::time_point now) {
  // Gathered first: opening a gate can end a connection and remove it from live_ while it is
  // walked.
  std::vector<Connection*> opening;
  for (const auto& [connection, live] : live_) {
    if (connection->heldByGate() && connection->gate().opensAt() <= now) opening.push_back(connection);
  }
  // libcurl may hand the held bytes over from inside; a connection may end there.
  for (Connection* connection : opening) {
    if (live_.count(connection)) connection->openGate();
  }
}

void DownloadEngine::Loop::checkpointAll() {
  for (auto& [id, download] : downloads_) download->checkpointNow();
}

void DownloadEngine::Loop::wake() {
  const auto now = Clock::now();
  // With a 30 s connect timeout and a 60 s stall timeout, each unpaused connection's stall clock
  // restarts at now minus 90.001 s, past both limits; retryAllNow_ makes the next turn retry every
  // download at once.
  const auto lapsed = now - options_.connectTimeout - options_.stallTimeout - std::chrono::milliseconds(1);
  for (auto& [connection, live] : live_) {
    if (!connection->paused()) connection->stallClock().restart(lapsed);
  }
  retryAllNow_ = true;
}

DownloadStatus DownloadEngine::Loop::status(DownloadId id) const {
  std::lock_guard lock(statusMutex_);
  const auto found = published_.find(id);
  // An unknown id gives a default status; entries stay in published_ after the download leaves
  // downloads_.
  return found == published_.end() ? DownloadStatus{} : found->second;
}

std::unique_ptr<Connection> DownloadEngine::Loop::connect(const ConnectionRequest& request, ConnectionOwner* owner,
                                                          bool extra) {
  const std::string host = HostOf(request.url);
  // Only extra connections are checked against the host's room, so an owner's first connection is
  // opened even at the limit.
  if (extra && !hasRoom(request.url)) return nullptr;
  // A connection held to a low rate reads in small pieces, so that each second gets its share.
  TransferOptions options = options_;
  options.receiveBufferSize = static_cast<long>(
      ReceiveBufferFor(budget_.ceiling(idOf(owner)), static_cast<std::size_t>(options_.receiveBufferSize)));
  auto connection = Connection::Open(request, options, owner);
  // When Open fails or libcurl refuses the handle, nullptr is returned and no host count is taken.
  if (!connection || curl_multi_add_handle(multi_.get(), connection->easy()) != CURLM_OK) return nullptr;
  connection->stallClock().restart(Clock::now());
  ++hosts_[host].connections;
  live_.emplace(connection.get(), Live{host});
  // Its share before its first byte.
  shareBudget();
  return connection;
}

void DownloadEngine::Loop::disconnect(Connection& connection) {
  const auto found = live_.find(&connection);
  // A connection not in the loop is ignored, so a second call does nothing.
  if (found == live_.end()) return;
  curl_multi_remove_handle(multi_.get(), connection.easy());
  --hosts_[found->second.host].connections;
  live_.erase(found);
  // Makes the next tick offer the freed place, and makes nextWake() return at once.
  roomFreed_ = true;
  shareBudget();
}

bool DownloadEngine::Loop::hasRoom(const Text& url) const {
  const auto found = hosts_.find(HostOf(url));
  if (found == hosts_.end()) return true;
  const HostRoom& room = found->second;
  // With connectionsPerHost 4 and a host refused while it had 2 connections, the cap is 2 until
  // the back-off ends; the limit is never below 1.
  const int most = room.backOffUntil ? std::min(room.cap, options_.connectionsPerHost) : options_.connectionsPerHost;
  return room.connections < std::max(1, most);
}

void DownloadEngine::Loop::hostRefused(const Text& url) {
  HostRoom& room = hosts_[HostOf(url)];
  // A host refused with no connections open still keeps a cap of 1.
  room.cap = std::max(1, room.connections);
  room.backOffUntil = Clock::now() + options_.hostBackOff;
}

void DownloadEngine::Loop::publish(DownloadId id, const DownloadStatus& status) {
  {
    std::lock_guard lock(statusMutex_);
    // The copy is stored first, so status() already returns it while the listener runs.
    published_[id] = status;
  }
  // No lock of the engine is held here: the listener may call back in.
  if (onStatus_) onStatus_(id, status);
}

void DownloadEngine::Loop::run() {
  while (!quit_) {
    // Commands run before libcurl each turn; quit_ set by one of them ends the loop before any
    // transfer.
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
      // Taken out of the loop before onDone(), so the owner may destroy it or open another
      // connection from there.
      disconnect(*connection);
      connection->owner()->onDone(*connection, code);
    }
    const auto now = Clock::now();
    openGates(now);
    tick(now);
    // Handled after tick(), so every download sees the retry in the same turn.
    if (retryAllNow_) {
      retryAllNow_ = false;
      for (auto& [id, download] : downloads_) download->retryNow();
    }
    startWaiting();
    if (Clock::now() >= nextShare_) shareBudget();
    const auto wake = nextWake(Clock::now());
    // The sleep is held between 0 ms and the one-hour idle sleep.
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
    // With no folder watched, revents stays 0 and no folder read is asked for.
    foldersChanged_ = folders.revents != 0;
  }
}

void DownloadEngine::Loop::runCommands() {
  std::vector<std::function<void()>> commands;
  {
    std::lock_guard lock(commandsMutex_);
    // The queue is swapped out under the lock and run without it: posting threads are not held up,
    // and a command that posts another has it run next turn.
    commands.swap(commands_);
  }
  for (auto& command : commands) command();
}

void DownloadEngine::Loop::tick(Clock::time_point now) {
  for (auto& [host, room] : hosts_) {
    // A back-off that has ended counts as freed room.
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
    // Connection counts are published only when more than one download transfers, since only then
    // can places pass between downloads.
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
  // Ended lookups are erased after the walk, not during it.
  for (const LookupId id : over) lookups_.erase(id);
  if (foldersChanged_) {
    foldersChanged_ = false;
    // Folder events are read as they arrive; the downloads learn of changes only at each
    // presenceInterval look.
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

void DownloadEngine::Loop::startWaiting() {
  // Ids whose download is gone or no longer Queued, paused or cancelled meanwhile, are dropped
  // first.
  std::erase_if(waiting_, [this](DownloadId id) {
    const FileDownload* found = download(id);
    return !found || found->state() != DownloadState::Queued;
  });
  int transferring = transferringCount();
  while (!waiting_.empty() && transferring < downloadsAtOnce()) {
    FileDownload* next = download(waiting_.front());
    waiting_.pop_front();
    next->start();
    // A download that start() leaves not transferring takes no place, and the next one is tried.
    transferring += next->transferring() ? 1 : 0;
  }
}

int DownloadEngine::Loop::transferringCount() const {
  int transferring = 0;
  for (const auto& [id, download] : downloads_) transferring += download->transferring() ? 1 : 0;
  return transferring;
}

DownloadEngine::Loop::Clock::time_point DownloadEngine::Loop::nextWake(Clock::time_point now) const {
  // Room freed meanwhile is offered at the next tick.
  if (roomFreed_) return now;
  // The earliest of the lookups', downloads', gate openings', back-off ends' and next folder
  // look's times, never later than one hour.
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

}  // namespace vantrel
