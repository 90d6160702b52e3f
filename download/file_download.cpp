#include "download/file_download.h"

#include <algorithm>

#include "download/download_engine.h"
#include "download/file_system.h"
#include "download/request_tries.h"
#include "download/resume_rules.h"

namespace vantrel {
namespace {

constexpr std::uint64_t kOpenEnd = PieceAllocator::kOpenEnd;

bool IsBusyRefusal(const DownloadResult& result) {
  return result.code == DownloadCode::ServerBusy && (result.detail == "429" || result.detail == "503");
}

}  // namespace

FileDownload::FileDownload(EngineContext& context, DownloadId id, Text url, std::filesystem::path target,
                           std::optional<EarlyTransfer> early)
    : context_(context),
      id_(id),
      url_(std::move(url)),
      target_(std::move(target)),
      early_(std::move(early)),
      file_(PartialPathFor(target_)),
      renewal_(context),
      checkpoints_(file_, [&context](auto work, auto then) { context.offLoop(std::move(work), std::move(then)); },
                   [this](const DownloadResult& failed) { end(DownloadState::Failed, failed); }),
      allocator_(std::nullopt, {}, context.options().smallestPiece, context.options().smallestRace) {
  status_.maxRetries = context_.options().retry.maxRetries;
  if (early_) early_->connection->setOwner(this);
}

FileDownload::~FileDownload() {
  for (auto& piece : pieces_) context_.disconnect(*piece->connection);
  if (early_ && !early_->ended) context_.disconnect(*early_->connection);
}

std::filesystem::path FileDownload::partialPath() const {
  return file_.path();
}

std::filesystem::path FileDownload::recordPath() const {
  return ResumeRecordPath(file_.path());
}

bool FileDownload::transferring() const {
  const DownloadState state = status_.state;
  return state == DownloadState::Connecting || state == DownloadState::Transferring ||
         state == DownloadState::WaitingToRetry;
}

void FileDownload::setState(DownloadState state) {
  if (status_.state == state) return;
  status_.state = state;
  publish(true);
}

void FileDownload::publish(bool now) {
  const auto at = Clock::now();
  if (!now && at - lastPush_ < context_.options().statusInterval) return;
  status_.done = held();
  // A run that ends keeps the length it knew: a paused or failed row still shows how far
  // along the file is.
  if (checkpoints_.recording()) {
    status_.total = known().totalLength ? static_cast<std::int64_t>(*known().totalLength) : -1;
  }
  speed_.add(at, status_.done);
  status_.bytesPerSecond = status_.state == DownloadState::Transferring ? speed_.bytesPerSecond() : 0;
  status_.speedSettled = status_.state == DownloadState::Transferring && speed_.settled();
  status_.connections = static_cast<int>(pieces_.size());
  status_.retryIn = status_.state == DownloadState::WaitingToRetry
                        ? std::max(std::chrono::milliseconds(0),
                                   std::chrono::ceil<std::chrono::milliseconds>(retryAt_ - at))
                        : std::chrono::milliseconds(0);
  lastPush_ = at;
  dirty_ = false;
  context_.publish(id_, status_);
}

std::uint64_t FileDownload::held() const {
  return allocator_.held().size();
}

void FileDownload::queue() {
  status_.result.reset();
  setState(DownloadState::Queued);
}

void FileDownload::setPage(Text page) {
  renewal_.setPage(std::move(page));
}

void FileDownload::start() {
  tries_.reset();
  rangesIgnored_ = false;
  plainFirstAsk_ = false;
  renewal_.newRun();
  status_.renewingAddress = false;
  status_.retry = 0;
  status_.result.reset();
  status_.resumedFrom = 0;
  status_.startsOver = false;
  status_.restarted.reset();
  speed_.reset();
  // Watched before the file is opened, so that no removal falls between the two.
  folderWatch_ = context_.watchFolder(FolderOf(partialPath()));
  if (auto failed = file_.open()) {
    // Refused because another download holds the file: this one owns nothing of it.
    end(DownloadState::Failed, *failed);
    return;
  }
  nextCheckpoint_ = Clock::now() + context_.options().checkpointInterval;
  checkpoints_.newRun();
  const auto record = ReadResumeRecord(recordPath());
  bool resume = CanContinue(record, file_.sizeOnOpen());
  if (resume && early_ && Contradicts(early_->connection->head(), *record)) resume = false;
  if (resume) {
    // The early transfer started at byte 0; the held bytes are asked for no second time.
    if (early_ && !early_->ended) context_.disconnect(*early_->connection);
    early_.reset();
    checkpoints_.resume(*record);
    rangesWork_ = known().totalLength.has_value();
    allocator_ = PieceAllocator(known().totalLength, checkpoints_.confirmed(), context_.options().smallestPiece,
                                context_.options().smallestRace);
    if (splittable()) allocator_.shareOut(pieceCount());
    status_.resumedFrom = checkpoints_.confirmed().size();
    mostHeld_ = checkpoints_.confirmed().size();
    setState(DownloadState::Connecting);
    assignWork();
    return;
  }
  checkpoints_.stop();
  checkpoints_.lose();
  allocator_ = PieceAllocator(std::nullopt, {}, context_.options().smallestPiece, context_.options().smallestRace);
  status_.total = -1;  // until the answer tells
  mostHeld_ = 0;
  setState(DownloadState::Connecting);
  if (early_) {
    takeEarly();
  } else {
    openPiece(allocator_.single());
  }
}

void FileDownload::takeEarly() {
  EarlyTransfer early = std::move(*early_);
  early_.reset();
  Piece& first = pieces_.add(allocator_.single().id, std::move(early.connection), 0, false);
  checkpoints_.opened(first.id, 0);
  Connection& connection = *first.connection;
  const bool taken = acceptHead(first) && take(first, early.body.data(), early.body.size());
  if (!taken || early.ended) {
    if (!early.ended) context_.disconnect(connection);
    onDone(connection, early.ended.value_or(CURLE_OK));
    return;
  }
  // The clock of the stall rule starts at the decision: the owner's time is not the server's.
  connection.stallClock().restart(Clock::now());
  connection.unpause();
}

bool FileDownload::openPiece(const PieceAsk& ask) {
  ConnectionRequest request{url_};
  // Before anything is known of the file, its first bytes; once its length is known, any
  // part of it as a closed range with the version's validator. All of a known file is
  // asked for without a range: a server that changed it sends it whole either way.
  const bool whole = ask.first == 0 && (!ask.last || (known().totalLength && *ask.last + 1 == *known().totalLength));
  if (!checkpoints_.recording()) {
    request = FirstRequest(url_, context_.options(), plainFirstAsk_);
  } else if (!whole) {
    request.first = ask.first;
    request.last = ask.last;
    request.ifRange = IfRangeValidator(known().etag, known().lastModified);
  }
  const bool extra = !pieces_.empty();
  auto connection = context_.connect(request, this, extra);
  if (!connection) {
    allocator_.release(ask.id);
    if (!extra) end(DownloadState::Failed, {DownloadCode::SetupFailed, ""});
    return false;
  }
  pieces_.add(ask.id, std::move(connection), ask.first, extra);
  checkpoints_.opened(ask.id, ask.first);
  dirty_ = true;
  return true;
}

void FileDownload::removePiece(Piece& piece) {
  context_.disconnect(*piece.connection);
  // Bytes that came before a break are good; those of a version that was left are not.
  const bool keep = !piece.connection->ending() || piece.connection->ending()->code != DownloadCode::Cancelled;
  if (keep) piece.flush(file_);  // a failure here is met again by the checkpoint that counts these bytes
  checkpoints_.ended(piece.id, keep ? std::optional(piece.flushedTo) : std::nullopt);
  allocator_.release(piece.id);
  pieces_.remove(piece);
  dirty_ = true;
}

int FileDownload::connectionsAllowed() const {
  const TransferOptions& options = context_.options();
  return std::clamp(options.connectionsPerFile, 1, std::max(1, options.mostConnectionsPerFile));
}

int FileDownload::pieceCount() const {
  // One connection brings what is left in one piece: it has no one to even out with.
  const int connections = connectionsAllowed();
  return connections == 1 ? 1 : connections * std::max(1, context_.options().piecesPerConnection);
}

bool FileDownload::splittable() const {
  return rangesWork_ && known().totalLength && *known().totalLength >= context_.options().smallestSplitFile;
}

void FileDownload::assignWork() {
  if (!transferring() || status_.state == DownloadState::WaitingToRetry) return;
  // Nothing more is asked of an address while its successor is read from the file's page.
  if (renewal_.running()) return;
  if (!known().totalLength || !checkpoints_.recording()) {
    // A file of unknown length comes over one connection, from what is held on.
    if (pieces_.empty()) openPiece(allocator_.single());
    return;
  }
  if (pieces_.empty() && allocator_.complete()) {
    complete();
    return;
  }
  // Every connection stays busy to the end: free stretches first, then halves of the
  // largest pieces, then races of the last tails.
  const bool split = splittable();
  const int most = split ? connectionsAllowed() : 1;
  pieces_.tellPaces(allocator_, context_.options().smallestSplitTime);
  while (static_cast<int>(pieces_.size()) < most) {
    if (!pieces_.empty() && !context_.hasRoom(url_)) return;
    const auto ask = allocator_.next(split);
    if (!ask || !openPiece(*ask)) return;
  }
}

void FileDownload::onDone(Connection& connection, CURLcode code) {
  if (early_ && early_->connection.get() == &connection) {
    early_->ended = code;
    return;
  }
  Piece* piece = pieces_.of(connection);
  if (!piece) return;
  if (!piece->verified && CaptureHeadOfEmptyBody(connection, code)) acceptHead(*piece);
  DownloadResult result = connection.result(code);
  if (result.saved()) {
    if (auto failed = piece->flush(file_)) result = *failed;
  }
  const PieceAllocator::Piece* bounds = allocator_.piece(piece->id);
  if (result.saved() && bounds && bounds->end == kOpenEnd) {
    // The answer of unknown length ended: that is the file's length.
    checkpoints_.learnTotal(piece->at());
    allocator_.learnTotal(piece->at());
  }
  bounds = allocator_.piece(piece->id);
  if (result.saved() && bounds && bounds->at < bounds->end) {
    result = {DownloadCode::ShortBody, std::to_string(piece->at())};
  }
  pieceEnded(*piece, std::move(result));
}

void FileDownload::pieceEnded(Piece& piece, DownloadResult result) {
  const bool quiet = piece.closing || result.code == DownloadCode::Cancelled;
  const bool refused = piece.refused || (piece.extra && IsBusyRefusal(result));
  const ResponseHead head = piece.connection->headIn() ? piece.connection->head() : ResponseHead{};
  const bool askedOldAddress = piece.connection->request().url != url_;
  removePiece(piece);
  if (refused && IsBusyRefusal(result)) context_.hostRefused(url_);
  if (result.saved() || quiet) {
    assignWork();
    return;
  }
  const bool addressDead = !refused && renewal_.calledFor(result);
  if (addressDead && askedOldAddress) {
    // Renewed since this connection asked: the new address is asked instead.
    assignWork();
    return;
  }
  if (!refused && !addressDead && !IsWorthRetrying(result.code)) {
    ++status_.breaks;
    end(DownloadState::Failed, result);
    return;
  }
  if (!pieces_.empty()) {
    // The other connections go on; a free one takes over what this one left, from the
    // address the file's page names now when this one's has stopped serving the file.
    // A renewal is one break, wherever it begins.
    const bool renewing = renewal_.running();
    if (addressDead && renewal_.start(held(), [this](const RenewedAddress& renewed) { addressRenewed(renewed); })) {
      if (!renewing) ++status_.breaks;
      status_.renewingAddress = renewal_.running();
      publish(true);
    }
    return;
  }
  tryFailed(result, head);
}

void FileDownload::tryFailed(const DownloadResult& result, const ResponseHead& head) {
  // The try broke off after the last byte (before the end of a chunked body, say).
  if (known().totalLength && held() == *known().totalLength) {
    complete();
    return;
  }
  // One break of the download, however many connections it had: a renewal that another
  // connection began for this break counted it already.
  if (renewal_.calledFor(result)) {
    if (!renewal_.running()) ++status_.breaks;
    renew(result);
    return;
  }
  ++status_.breaks;
  waitToRetry(result, head);
}

void FileDownload::waitToRetry(const DownloadResult& result, const ResponseHead& head) {
  const auto wait = tries_.failed(context_.options().retry, head);
  if (!wait) {
    end(DownloadState::Failed, result);
    return;
  }
  if (auto failed = checkpoint()) {
    end(DownloadState::Failed, *failed);
    return;
  }
  retryAt_ = Clock::now() + *wait;
  status_.retry = tries_.retry();
  status_.result = result;
  setState(DownloadState::WaitingToRetry);
}

void FileDownload::renew(const DownloadResult& cause) {
  if (auto failed = checkpoint()) {
    end(DownloadState::Failed, *failed);
    return;
  }
  status_.renewingAddress = true;
  status_.result = cause;
  if (status_.state == DownloadState::Connecting) {
    publish(true);
  } else {
    setState(DownloadState::Connecting);
  }
  if (!renewal_.start(held(), [this](const RenewedAddress& renewed) { addressRenewed(renewed); })) {
    status_.renewingAddress = false;
    end(DownloadState::Failed, renewal_.giveUpReason(cause));
  }
}

void FileDownload::addressRenewed(const RenewedAddress& renewed) {
  status_.renewingAddress = false;
  const bool waiting = status_.state == DownloadState::WaitingToRetry;
  if (!renewed.address.empty()) {
    // Every connection from now on asks the new address; the record and If-Range make
    // sure that it still serves the same version of the file.
    url_ = renewed.address;
    status_.renewedAddress = url_;
    if (waiting) return;
    publish(true);
    assignWork();
    return;
  }
  // Other connections go on with the old address until it fails them too.
  if (waiting || !pieces_.empty()) return;
  waitToRetry(renewed.failure, {});
}

void FileDownload::retryNow() {
  if (status_.state == DownloadState::WaitingToRetry) retryAt_ = Clock::now();
}

void FileDownload::offerRoom() {
  if (transferring() && status_.state != DownloadState::WaitingToRetry && splittable() &&
      static_cast<int>(pieces_.size()) < connectionsAllowed()) {
    workPending_ = true;
  }
}

void FileDownload::publishConnections() {
  if (transferring() && status_.connections != static_cast<int>(pieces_.size())) publish(true);
}

void FileDownload::tick(Clock::time_point now) {
  if (!transferring() || finishing_) return;
  renewal_.tick(now);
  if (!transferring()) return;
  // Connections the loop's callbacks asked to end, and pieces they asked to open.
  for (std::size_t i = 0; i < pieces_.size(); ++i) {
    Piece& piece = pieces_[i];
    if (piece.closing || (piece.connection->ending() && piece.connection->ending()->code == DownloadCode::Cancelled)) {
      removePiece(piece);
      workPending_ = true;
      i = static_cast<std::size_t>(-1);
    }
  }
  if (workPending_) {
    workPending_ = false;
    assignWork();
  }
  // The last piece may have gone just now: the whole file's last steps run on the disk
  // thread, and nothing here may look at the file or tell a state meanwhile.
  if (!transferring() || finishing_) return;
  if (status_.state == DownloadState::WaitingToRetry) {
    if (now >= retryAt_) {
      setState(DownloadState::Connecting);
      assignWork();
    } else if (now - lastPush_ >= context_.options().statusInterval) {
      publish(true);  // the countdown
    }
    return;
  }
  for (std::size_t i = 0; i < pieces_.size(); ++i) {
    Connection& connection = *pieces_[i].connection;
    if (EndIfStalled(connection, now, std::to_string(held()))) {
      context_.disconnect(connection);
      onDone(connection, CURLE_OK);
      if (!transferring() || finishing_) return;
      i = static_cast<std::size_t>(-1);
    }
  }
  if ((now >= nextCheckpoint_ || held() - checkpoints_.heldAtLastRecord() >= context_.options().checkpointBytes) &&
      !checkpoints_.inFlight()) {
    nextCheckpoint_ = now + context_.options().checkpointInterval;
    beginCheckpoint();
    if (!transferring()) return;
  }
  if (dirty_) publish(false);
}

FileDownload::Clock::time_point FileDownload::nextWake(Clock::time_point now) const {
  if (!transferring() || finishing_) return now + std::chrono::hours(1);
  if (workPending_) return now;
  const auto statusInterval = context_.options().statusInterval;
  const Clock::time_point renewalWake = renewal_.nextWake(now);
  if (status_.state == DownloadState::WaitingToRetry) {
    return std::min({retryAt_, lastPush_ + statusInterval, renewalWake});
  }
  Clock::time_point wake = std::min(nextCheckpoint_, renewalWake);
  if (dirty_) wake = std::min(wake, lastPush_ + statusInterval);
  for (const auto& piece : pieces_) {
    if (piece->closing) return now;
    if (piece->connection->ending() && piece->connection->ending()->code == DownloadCode::Cancelled) return now;
    if (!piece->connection->paused()) wake = std::min(wake, piece->connection->stallClock().deadline());
  }
  return wake;
}

}  // namespace vantrel
