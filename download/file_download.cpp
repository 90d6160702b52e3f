#include "download/file_download.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <memory>
#include <system_error>

#include "download/download_engine.h"
#include "download/download_policy.h"
#include "download/durable_file.h"
#include "download/file_system.h"
#include "download/request_tries.h"
#include "download/resume_rules.h"
#include "download/transfer_failure.h"

namespace vantrel {
namespace {

constexpr std::uint64_t kOpenEnd = PieceAllocator::kOpenEnd;
// How long a connection counts as held back by its reading after bytes last waited in its
// socket.
constexpr std::chrono::seconds kReadBoundMemory{1};

bool Differ(const Text& a, const Text& b) {
  return !a.empty() && !b.empty() && a != b;
}

bool IsBusyRefusal(const DownloadResult& result) {
  return result.code == DownloadCode::ServerBusy && (result.detail == "429" || result.detail == "503");
}

std::optional<DownloadResult> WriteRecord(const std::filesystem::path& path, const ResumeRecord& record) {
  if (WriteResumeRecord(path, record)) return std::nullopt;
  // Writes into a file whose folder was removed go nowhere; the record shows it.
  const int error = errno;
  const bool full = IsOutOfRoom({error, std::generic_category()});
  return DownloadResult{full ? DownloadCode::DiskFull : DownloadCode::WriteFailed, path.parent_path().string(), error};
}

}  // namespace

// A connection that brings the bytes the allocator gave it; where they go in the file.
struct FileDownload::Piece {
  PieceId id = 0;
  std::unique_ptr<Connection> connection;
  std::uint64_t flushedTo = 0;      // the bytes before this offset are in the file
  std::uint64_t confirmedFrom = 0;  // the bytes from here to `flushedTo` are not synced yet
  Bytes buffer;                     // the bytes after `flushedTo` that came
  bool verified = false;            // its answer's head was checked
  bool extra = false;               // another connection ran beside it when it opened
  bool refused = false;             // an extra connection that the server would not serve a range
  bool closing = false;             // it lost a race or handed its bytes over: it ends at the next tick
  PaceMeter pace{Clock::now()};
  // Until then it counts as held back by its reading, not by the line: bytes waited in its
  // socket when it was last read from.
  Clock::time_point readBoundUntil;

  std::uint64_t at() const { return flushedTo + buffer.size(); }
};

// What a checkpoint on the disk thread will have synced when it returns.
struct FileDownload::CheckpointInFlight {
  PendingSync sync;
  std::vector<Stretch> synced;
  std::vector<std::pair<PieceId, std::uint64_t>> piecesSyncedTo;
  std::size_t unsyncedCounted = 0;  // the first stretches of `unsynced_` are among `synced`
  std::uint64_t held = 0;
};

FileDownload::FileDownload(EngineContext& context, DownloadId id, Text url, std::filesystem::path target,
                           std::optional<EarlyTransfer> early)
    : context_(context),
      id_(id),
      url_(std::move(url)),
      target_(std::move(target)),
      early_(std::move(early)),
      file_(PartialPathFor(target_)),
      renewal_(context),
      allocator_(std::nullopt, {}, context.options().smallestPiece, context.options().smallestRace) {
  status_.maxRetries = context_.options().retry.maxRetries;
  if (early_) early_->connection->setOwner(this);
}

FileDownload::~FileDownload() {
  // The disk thread syncs through this download's file.
  if (inFlight_) inFlight_->sync.wait();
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
  if (haveRecord_) status_.total = known_.totalLength ? static_cast<std::int64_t>(*known_.totalLength) : -1;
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
  heldAtLastRecord_ = 0;
  const auto record = ReadResumeRecord(recordPath());
  bool resume = CanContinue(record, file_.sizeOnOpen());
  if (resume && early_ && Contradicts(early_->connection->head(), *record)) resume = false;
  if (resume) {
    // The early transfer started at byte 0; the held bytes are asked for no second time.
    if (early_ && !early_->ended) context_.disconnect(*early_->connection);
    early_.reset();
    known_ = *record;
    haveRecord_ = true;
    confirmed_ = StretchMap(*record);
    unsynced_.clear();
    rangesWork_ = known_.totalLength.has_value();
    allocator_ = PieceAllocator(known_.totalLength, confirmed_, context_.options().smallestPiece,
                                context_.options().smallestRace);
    if (splittable()) allocator_.shareOut(pieceCount());
    status_.resumedFrom = confirmed_.size();
    mostHeld_ = confirmed_.size();
    setState(DownloadState::Connecting);
    assignWork();
    return;
  }
  haveRecord_ = false;
  confirmed_.clear();
  unsynced_.clear();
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
  auto piece = std::make_unique<Piece>();
  piece->id = allocator_.single().id;
  piece->connection = std::move(early.connection);
  Piece& first = *piece;
  pieces_.push_back(std::move(piece));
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
  const bool whole = ask.first == 0 && (!ask.last || (known_.totalLength && *ask.last + 1 == *known_.totalLength));
  if (!haveRecord_) {
    request = FirstRequest(url_, context_.options(), plainFirstAsk_);
  } else if (!whole) {
    request.first = ask.first;
    request.last = ask.last;
    request.ifRange = IfRangeValidator(known_.etag, known_.lastModified);
  }
  const bool extra = !pieces_.empty();
  auto connection = context_.connect(request, this, extra);
  if (!connection) {
    allocator_.release(ask.id);
    if (!extra) end(DownloadState::Failed, {DownloadCode::SetupFailed, ""});
    return false;
  }
  auto piece = std::make_unique<Piece>();
  piece->id = ask.id;
  piece->connection = std::move(connection);
  piece->flushedTo = piece->confirmedFrom = ask.first;
  piece->extra = extra;
  pieces_.push_back(std::move(piece));
  dirty_ = true;
  return true;
}

FileDownload::Piece* FileDownload::pieceOf(const Connection& connection) {
  for (auto& piece : pieces_) {
    if (piece->connection.get() == &connection) return piece.get();
  }
  return nullptr;
}

FileDownload::Piece* FileDownload::pieceWithId(PieceId id) {
  for (auto& piece : pieces_) {
    if (piece->id == id) return piece.get();
  }
  return nullptr;
}

void FileDownload::removePiece(Piece& piece) {
  context_.disconnect(*piece.connection);
  // Bytes that came before a break are good; those of a version that was left are not.
  const bool keep = !piece.connection->ending() || piece.connection->ending()->code != DownloadCode::Cancelled;
  if (keep) {
    flush(piece);  // a failure here is met again by the checkpoint that counts these bytes
    if (piece.flushedTo > piece.confirmedFrom) unsynced_.push_back({piece.confirmedFrom, piece.flushedTo});
  }
  allocator_.release(piece.id);
  std::erase_if(pieces_, [&](const auto& held) { return held.get() == &piece; });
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
  return rangesWork_ && known_.totalLength && *known_.totalLength >= context_.options().smallestSplitFile;
}

void FileDownload::assignWork() {
  if (!transferring() || status_.state == DownloadState::WaitingToRetry) return;
  // Nothing more is asked of an address while its successor is read from the file's page.
  if (renewal_.running()) return;
  if (!known_.totalLength || !haveRecord_) {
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
  tellPaces();
  while (static_cast<int>(pieces_.size()) < most) {
    if (!pieces_.empty() && !context_.hasRoom(url_)) return;
    const auto ask = allocator_.next(split);
    if (!ask || !openPiece(*ask)) return;
  }
}

void FileDownload::tellPaces() {
  const auto now = Clock::now();
  const auto span = context_.options().smallestSplitTime;
  // A connection without bytes yet is taken to go as fast as the fastest of the others.
  std::uint64_t fastest = 0;
  for (const auto& piece : pieces_) fastest = std::max(fastest, piece->pace.bytesWithin(now, span));
  for (const auto& piece : pieces_) {
    // Bytes wait in its socket: the download is held back by its reading, not by the line,
    // and another connection would bring nothing sooner.
    const bool readBound = now < piece->readBoundUntil;
    allocator_.paced(piece->id, readBound                   ? kOpenEnd
                                : piece->pace.brought() > 0 ? piece->pace.bytesWithin(now, span)
                                                            : fastest);
  }
}

bool FileDownload::acceptHead(Piece& piece) {
  if (piece.verified) return true;
  Connection& connection = *piece.connection;
  const ResponseHead& head = connection.head();
  if (head.status == 416 && holdsAllOf(piece, head)) {
    // Asked for the bytes from the end of the file on: every byte is held already.
    known_.totalLength = piece.at();
    allocator_.learnTotal(piece.at());
    piece.verified = true;
    connection.endWith({});
    return false;
  }
  if (head.status == 416 && cannotContinue(piece, head)) {
    connection.endWith({DownloadCode::Cancelled, ""});
    startOver({DownloadCode::LengthChanged, std::to_string(*ParseUnsatisfiedRange(head.contentRange))});
    return false;
  }
  if (!haveRecord_ && !plainFirstAsk_ && RefusesFirstRange(connection)) {
    // An empty file has no first byte to give: it is asked for without a range.
    plainFirstAsk_ = true;
    connection.endWith({DownloadCode::Cancelled, ""});
    workPending_ = true;
    return false;
  }
  if (head.status < 200 || head.status > 299) {
    // An extra connection the server will not serve goes, unless the address has expired.
    if (piece.extra && !renewal_.calledFor(StatusFailure(head.status))) piece.refused = true;
    connection.endWith(StatusFailure(head.status));
    return false;
  }
  const bool askedRange = connection.request().first.has_value();
  if (renewal_.hasPage() && !IsFile(head)) {
    // A page where the file was: the address has expired, and the page may say so in a 200
    // (or in a piece of it, to a range).
    connection.endWith({DownloadCode::NotAFile, head.contentType});
    return false;
  }
  if (head.status == 206) return haveRecord_ ? acceptRange(piece, head) : beginFromRange(piece, head);
  if (askedRange && piece.extra) {
    // The server does not serve this range: the file comes over the other connections.
    piece.refused = true;
    rangesWork_ = false;
    rangesIgnored_ = true;
    connection.endWith({DownloadCode::WrongRange, head.contentRange});
    return false;
  }
  if (askedRange) {
    // The range was ignored, or If-Range found another version: the file comes whole and
    // the partial file starts over.
    if (!haveRecord_) rangesIgnored_ = true;  // no If-Range was sent: the server ignores ranges
    status_.startsOver = confirmed_.size() > 0;
    status_.resumedFrom = 0;
    for (auto& other : pieces_) {
      if (other.get() != &piece) other->connection->endWith({DownloadCode::Cancelled, ""});
    }
    dropCheckpoint();
    piece.flushedTo = piece.confirmedFrom = 0;
    piece.buffer.clear();
  }
  return beginFile(piece, head, head.contentLength, std::nullopt);
}

bool FileDownload::beginFromRange(Piece& piece, const ResponseHead& head) {
  Connection& connection = *piece.connection;
  const ConnectionRequest& request = connection.request();
  const auto range = ParseContentRange(head.contentRange);
  if (!request.first) {
    // A piece of the file to a request for all of it.
    connection.endWith({DownloadCode::WrongRange, head.contentRange});
    return false;
  }
  // The answer must name the length and be the range asked, up to the end of a shorter
  // file (some servers leave a range past the end as it was asked).
  const bool fits = request.last && range && range->total && range->first == *request.first &&
                    range->last < *range->total && range->last == std::min(*request.last, *range->total - 1) &&
                    (!head.contentLength || *head.contentLength == range->last - range->first + 1);
  // Nothing of it is kept. Without a validator, the rest could be asked for only from a
  // version nobody can name. Either way the file is asked for whole instead.
  if (!fits || (range->last + 1 < *range->total && IfRangeValidator(head.etag, head.lastModified).empty())) {
    plainFirstAsk_ = true;
    connection.endWith({DownloadCode::Cancelled, ""});
    workPending_ = true;
    return false;
  }
  return beginFile(piece, head, range->total, range->last + 1);
}

bool FileDownload::cannotContinue(const Piece& piece, const ResponseHead& head) const {
  const auto total = ParseUnsatisfiedRange(head.contentRange);
  const ConnectionRequest& request = piece.connection->request();
  // Once a run has started over, another length is a lie, not a new file.
  if (!haveRecord_ || !total || !request.first || status_.restarted) return false;
  return known_.totalLength ? *total != *known_.totalLength : *total < *request.first;
}

void FileDownload::startOver(DownloadResult why) {
  dropCheckpoint();
  for (auto& other : pieces_) other->connection->endWith({DownloadCode::Cancelled, ""});
  // The old record stays until the fresh answer's record replaces it: until then it still
  // describes bytes that are in the file.
  haveRecord_ = false;
  known_ = {};
  confirmed_.clear();
  unsynced_.clear();
  rangesWork_ = false;
  allocator_ = PieceAllocator(std::nullopt, {}, context_.options().smallestPiece, context_.options().smallestRace);
  status_.resumedFrom = 0;
  status_.restarted = std::move(why);
  mostHeld_ = 0;  // another length: another version
  workPending_ = true;
}

bool FileDownload::holdsAllOf(const Piece& piece, const ResponseHead& head) const {
  // Sent with If-Range, a range of another version would have brought the whole file.
  const ConnectionRequest& request = piece.connection->request();
  const auto total = ParseUnsatisfiedRange(head.contentRange);
  return haveRecord_ && request.first && !request.last && *request.first == piece.at() && total &&
         *total == piece.at() && (!known_.totalLength || *known_.totalLength == *total) &&
         !Differ(known_.etag, head.etag) && !Differ(known_.lastModified, head.lastModified);
}

bool FileDownload::acceptRange(Piece& piece, const ResponseHead& head) {
  Connection& connection = *piece.connection;
  const ConnectionRequest& request = connection.request();
  const auto range = ParseContentRange(head.contentRange);
  const std::optional<std::uint64_t> total = range && range->total ? range->total : known_.totalLength;
  const std::uint64_t expectedLast = request.last ? *request.last : (total ? *total - 1 : 0);
  if (!request.first || !range) {
    connection.endWith({DownloadCode::WrongRange, head.contentRange});
    return false;
  }
  const bool sameVersion = !Differ(known_.etag, head.etag) && !Differ(known_.lastModified, head.lastModified);
  const bool otherLength = known_.totalLength && range->total && *known_.totalLength != *range->total;
  if (sameVersion && otherLength && !status_.restarted) {
    // The same version by its validator, yet another length: what is held cannot be trusted.
    connection.endWith({DownloadCode::Cancelled, ""});
    startOver({DownloadCode::LengthChanged, std::to_string(*range->total)});
    return false;
  }
  if (!sameVersion || otherLength) {
    connection.endWith({DownloadCode::FileChanged, head.etag});
    return false;
  }
  if (range->first != *request.first || ((request.last || total) && range->last != expectedLast) ||
      (head.contentLength && *head.contentLength != range->last - range->first + 1)) {
    connection.endWith({DownloadCode::WrongRange, head.contentRange});
    return false;
  }
  if (!known_.totalLength && range->total) {
    known_.totalLength = range->total;
    allocator_.learnTotal(*range->total);
  }
  allocator_.answered(piece.id, range->last + 1);
  piece.verified = true;
  if (!IfRangeValidator(known_.etag, known_.lastModified).empty() && known_.totalLength) rangesWork_ = true;
  return true;
}

bool FileDownload::beginFile(Piece& piece, const ResponseHead& head, std::optional<std::uint64_t> total,
                             std::optional<std::uint64_t> answered) {
  Connection& connection = *piece.connection;
  // The row shows the file's size even when the start fails here (too little room).
  if (total) status_.total = static_cast<std::int64_t>(*total);
  if (total && *total > 0) {
    // Bytes already in the partial file are overwritten, so they count as room.
    const auto free = FreeBytes(partialPath().parent_path());
    if (free && *free + file_.sizeOnOpen() < *total) {
      connection.endWith({DownloadCode::NotEnoughSpace, std::to_string(*total) + " " + std::to_string(*free)});
      return false;
    }
  }
  // The record comes before the cut, and without it nothing is cut or written: an old
  // record must never outlive the bytes it counts.
  const ResumeRecord fresh{head.finalUrl, head.etag, head.lastModified, total, 0};
  dropCheckpoint();  // its older record must not land after this one
  if (auto failed = writeRecord(fresh)) {
    connection.endWith(*failed);
    return false;
  }
  // Bytes of another version are new, however many of the old one were held; the same
  // bytes again (a server that ignores ranges) are not.
  if (Differ(known_.etag, head.etag) || Differ(known_.lastModified, head.lastModified)) mostHeld_ = 0;
  known_ = fresh;
  confirmed_.clear();
  unsynced_.clear();
  haveRecord_ = true;
  if (auto failed = file_.cutTo(0)) {
    connection.endWith(*failed);
    return false;
  }
  if (total) file_.reserve(*total);
  allocator_.restartWhole(piece.id, total);
  if (answered) allocator_.answered(piece.id, *answered);
  piece.verified = true;
  // A server that answered a range of this run with the whole file is not believed again,
  // whatever it says: the run would go round asking ranges and starting over. A 206 shows
  // that it serves them.
  rangesWork_ = total && !IfRangeValidator(head.etag, head.lastModified).empty() &&
                (head.acceptRanges == "bytes" || head.status == 206) && !rangesIgnored_;
  // The answer shows the file can be split: the rest is cut into even pieces at once.
  if (splittable() && connectionsAllowed() > 1) {
    allocator_.shareOut(pieceCount());
    workPending_ = true;
  }
  return true;
}

bool FileDownload::take(Piece& piece, const char* data, std::size_t size) {
  Connection& connection = *piece.connection;
  const PieceAllocator::Piece* bounds = allocator_.piece(piece.id);
  if (!bounds) {
    connection.endWith({DownloadCode::Cancelled, ""});
    return false;
  }
  if (bounds->askedEnd != kOpenEnd && bounds->at + size > bounds->askedEnd) {
    connection.endWith({DownloadCode::LengthMismatch, std::to_string(bounds->askedEnd)});
    return false;
  }
  std::size_t used = 0;
  bool stop = false;
  while (true) {
    const PieceAllocator::Taken taken = allocator_.take(piece.id, size - used);
    piece.buffer.append(data + used, taken.keep);
    used += taken.keep;
    if (Piece* loser = pieceWithId(taken.loser)) {
      // It raced this piece's tail and lost: it ends at the next tick (not from inside
      // libcurl's callbacks).
      loser->closing = true;
      loser->connection->endWith({});
    }
    const PieceAllocator::Piece* reached = allocator_.piece(piece.id);
    if (!taken.reachedEnd || reached->end == reached->askedEnd) break;
    // The piece that starts here has no answer yet (it may never get a range): this
    // connection, already under way, brings its bytes instead.
    Piece* next = nullptr;
    for (auto& other : pieces_) {
      if (!other->verified && !other->closing && allocator_.handOver(other->id, piece.id)) {
        next = other.get();
        break;
      }
    }
    if (!next) {
      stop = true;  // another connection has the rest of what this one asked for
      break;
    }
    next->connection->endWith({DownloadCode::Cancelled, ""});
    next->closing = true;
  }
  if (held() > mostHeld_) {
    tries_.brought(held() - mostHeld_);
    mostHeld_ = held();
  }
  if (used > 0) {
    const auto now = Clock::now();
    piece.pace.add(now, used);
    // A look right after a read: one taken later, when the loop has just emptied every
    // socket, would miss it. Only a file fetched in pieces has a use for it.
    if (splittable() && connectionsAllowed() > 1) {
      const auto waiting = connection.bytesWaiting();
      if (waiting && *waiting >= context_.options().smallestPiece) piece.readBoundUntil = now + kReadBoundMemory;
    }
  }
  dirty_ = true;
  if (status_.state == DownloadState::Connecting && used > 0) setState(DownloadState::Transferring);
  if (piece.buffer.size() >= context_.options().writeBufferSize) {
    if (auto failed = flush(piece)) {
      connection.endWith(*failed);
      return false;
    }
  }
  if (stop) {
    connection.endWith({});
    return false;
  }
  return true;
}

std::size_t FileDownload::onBody(Connection& connection, const char* data, std::size_t size) {
  if (early_ && early_->connection.get() == &connection) {
    // Queued: the lookup's bytes keep arriving into memory, as far as they did before.
    if (PastEarlyCap(early_->body.size(), size, context_.options())) return CURL_WRITEFUNC_PAUSE;
    early_->body.append(data, size);
    return size;
  }
  Piece* piece = pieceOf(connection);
  if (!piece || !acceptHead(*piece) || !take(*piece, data, size)) return 0;
  publish(false);
  return size;
}

std::optional<DownloadResult> FileDownload::flush(Piece& piece) {
  if (piece.buffer.empty()) return std::nullopt;
  std::size_t written = 0;
  auto failed = file_.writeAt(piece.flushedTo, piece.buffer.data(), piece.buffer.size(), written);
  // What went in is in the file, whatever became of the rest.
  piece.flushedTo += written;
  piece.buffer.erase(0, written);
  return failed;
}

std::optional<DownloadResult> FileDownload::writeRecord(const ResumeRecord& record) {
  return WriteRecord(recordPath(), record);
}

void FileDownload::beginCheckpoint() {
  if (inFlight_ || !haveRecord_ || !file_.isOpen()) return;
  for (auto& piece : pieces_) {
    if (flush(*piece)) {
      // The disk refuses bytes: the record counts what went in, here, and the download ends.
      end(DownloadState::Failed, checkpoint().value_or(DownloadResult{DownloadCode::WriteFailed, partialPath().string()}));
      return;
    }
  }
  auto flight = std::make_shared<CheckpointInFlight>();
  for (const auto& piece : pieces_) {
    flight->synced.push_back({piece->confirmedFrom, piece->flushedTo});
    flight->piecesSyncedTo.emplace_back(piece->id, piece->flushedTo);
  }
  flight->synced.insert(flight->synced.end(), unsynced_.begin(), unsynced_.end());
  flight->unsyncedCounted = unsynced_.size();
  flight->held = held();
  StretchMap recorded = confirmed_;
  for (const Stretch& stretch : flight->synced) recorded.add(stretch);
  ResumeRecord record = known_;
  recorded.fill(record);
  inFlight_ = flight;
  // The file stays open and in place until the answer is taken: every step that closes,
  // cuts or forgets it waits for the answer first.
  context_.offLoop(
      [file = &file_, path = recordPath(), record = std::move(record), flight] {
        // A record counts only bytes that are on the disk.
        auto failed = file->sync();
        if (!failed) failed = WriteRecord(path, record);
        flight->sync.finish(std::move(failed));
      },
      [this, alive = std::weak_ptr<const bool>(alive_), flight] {
        if (!alive.expired()) checkpointReturned(flight);
      });
}

void FileDownload::checkpointReturned(const std::shared_ptr<CheckpointInFlight>& flight) {
  // Already taken by a step that waited for it.
  if (inFlight_ != flight) return;
  if (auto failed = settleCheckpoint()) end(DownloadState::Failed, *failed);
}

std::optional<DownloadResult> FileDownload::settleCheckpoint() {
  if (!inFlight_) return std::nullopt;
  const auto flight = std::move(inFlight_);
  return count(*flight);
}

void FileDownload::dropCheckpoint() {
  if (!inFlight_) return;
  inFlight_->sync.wait();
  inFlight_.reset();
}

std::optional<DownloadResult> FileDownload::count(CheckpointInFlight& flight) {
  if (auto failed = flight.sync.wait()) return failed;
  for (const Stretch& stretch : flight.synced) confirmed_.add(stretch);
  for (const auto& [id, syncedTo] : flight.piecesSyncedTo) {
    if (Piece* piece = pieceWithId(id)) piece->confirmedFrom = std::max(piece->confirmedFrom, syncedTo);
  }
  unsynced_.erase(unsynced_.begin(), unsynced_.begin() + static_cast<std::ptrdiff_t>(flight.unsyncedCounted));
  heldAtLastRecord_ = flight.held;
  return std::nullopt;
}

void FileDownload::checkpointNow() {
  if (!transferring() || finishing_) return;
  if (auto failed = checkpoint()) end(DownloadState::Failed, *failed);
}

std::optional<DownloadResult> FileDownload::checkpoint() {
  if (auto failed = settleCheckpoint()) return failed;
  if (!haveRecord_ || !file_.isOpen()) return std::nullopt;
  // A write that fails still leaves what went in before it: the record says that much.
  std::optional<DownloadResult> failed;
  for (auto& piece : pieces_) {
    if (auto failedWrite = flush(*piece); failedWrite && !failed) failed = failedWrite;
  }
  // A record counts only bytes that are on the disk; the record of a deleted file would
  // describe bytes that no longer exist, and its name may belong to another download.
  if (auto failedSync = file_.sync()) {
    return failed && failedSync->code != DownloadCode::PartialFileDeleted ? failed : failedSync;
  }
  heldAtLastRecord_ = held();
  for (auto& piece : pieces_) {
    confirmed_.add({piece->confirmedFrom, piece->flushedTo});
    piece->confirmedFrom = piece->flushedTo;
  }
  for (const Stretch& stretch : unsynced_) confirmed_.add(stretch);
  unsynced_.clear();
  ResumeRecord record = known_;
  confirmed_.fill(record);
  if (auto failedRecord = writeRecord(record); failedRecord && !failed) failed = failedRecord;
  return failed;
}

void FileDownload::onDone(Connection& connection, CURLcode code) {
  if (early_ && early_->connection.get() == &connection) {
    early_->ended = code;
    return;
  }
  Piece* piece = pieceOf(connection);
  if (!piece) return;
  if (!piece->verified && CaptureHeadOfEmptyBody(connection, code)) acceptHead(*piece);
  DownloadResult result = connection.result(code);
  if (result.saved()) {
    if (auto failed = flush(*piece)) result = *failed;
  }
  const PieceAllocator::Piece* bounds = allocator_.piece(piece->id);
  if (result.saved() && bounds && bounds->end == kOpenEnd) {
    // The answer of unknown length ended: that is the file's length.
    known_.totalLength = piece->at();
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
    if (addressDead && renewal_.start(held(), [this](const RenewedAddress& renewed) { addressRenewed(renewed); })) {
      status_.renewingAddress = renewal_.running();
      publish(true);
    }
    return;
  }
  tryFailed(result, head);
}

void FileDownload::tryFailed(const DownloadResult& result, const ResponseHead& head) {
  // The try broke off after the last byte (before the end of a chunked body, say).
  if (known_.totalLength && held() == *known_.totalLength) {
    complete();
    return;
  }
  // One break of the download, however many connections it had.
  ++status_.breaks;
  if (renewal_.calledFor(result)) {
    renew(result);
    return;
  }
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

void FileDownload::complete() {
  renewal_.stop();
  std::optional<DownloadResult> failed = checkpoint();
  if (!failed && known_.totalLength) failed = file_.cutTo(*known_.totalLength);
  if (failed) {
    end(DownloadState::Failed, *failed);
    return;
  }
  // The whole file's sync may take seconds on a slow disk: it runs on the disk thread,
  // so that the other downloads' bytes and commands go on meanwhile. The file goes with
  // it, lock and all; this download waits, still transferring, for what comes back.
  finishing_ = true;
  folderWatch_ = {};
  auto file = std::make_shared<PartialFile>(std::move(file_));
  auto outcome = std::make_shared<Completion>();
  context_.offLoop(
      [file, outcome, target = target_] {
        // The bytes reach the disk before the name does: a power cut must never leave the
        // final name on a file that lacks some of them.
        outcome->failed = file->finish();
        std::error_code error;
        if (!outcome->failed) {
          // Renamed while the lock is held: no other download takes the name in between.
          std::filesystem::rename(file->path(), target, error);
          if (error) outcome->failed = DownloadResult{DownloadCode::WriteFailed, target.string(), error.value()};
        }
        if (outcome->failed) {
          file->close();  // the partial file and its record stay, to go on from
          return;
        }
        std::filesystem::remove(ResumeRecordPath(file->path()), error);
        file->discard();  // the name is the target's now, so this only closes
        // The new name (and the record's removal) reach the disk before the download says so.
        outcome->unsynced = SyncFolder(FolderOf(target));
      },
      [this, outcome] { completed(*outcome); });
}

void FileDownload::completed(const Completion& outcome) {
  finishing_ = false;
  if (outcome.failed) {
    end(DownloadState::Failed, *outcome.failed);
    return;
  }
  if (outcome.unsynced) {
    haveRecord_ = false;
    status_.result = DownloadResult{DownloadCode::WriteFailed, outcome.unsynced->path.string(),
                                    outcome.unsynced->systemError};
    setState(DownloadState::Failed);
    return;
  }
  status_.result = DownloadResult{};
  status_.retry = 0;
  setState(DownloadState::Finished);
}

void FileDownload::end(DownloadState state, DownloadResult result) {
  renewal_.stop();
  status_.renewingAddress = false;
  while (!pieces_.empty()) removePiece(*pieces_.back());
  if (early_) {
    if (!early_->ended) context_.disconnect(*early_->connection);
    early_.reset();
  }
  if (file_.isOpen()) {
    if (state == DownloadState::Cancelled) {
      dropCheckpoint();
    } else if (auto failed = checkpoint(); failed && state == DownloadState::Paused) {
      state = DownloadState::Failed;
      result = *failed;
    }
    if (const auto gone = file_.checkPresent(); gone && gone->code == DownloadCode::PartialFileDeleted) {
      // Nothing is left to resume, so the record goes too, under a lock of its own: the
      // name is no longer this run's file.
      file_.discard();
      std::error_code error;
      if (!std::filesystem::exists(partialPath(), error)) RemovePartialFile(partialPath());
      confirmed_.clear();
      status_.startsOver = true;
    } else if (state == DownloadState::Cancelled || confirmed_.size() == 0) {
      // Only the holder of the lock removes: a cancelled download leaves nothing behind,
      // and one that holds no byte has nothing to resume.
      file_.discard();
    } else {
      file_.close();
    }
  }
  folderWatch_ = {};
  haveRecord_ = false;
  unsynced_.clear();
  status_.result = std::move(result);
  status_.retry = 0;
  setState(state);
}

void FileDownload::pause() {
  // A file whose last steps run is whole: it finishes.
  if (finishing_ || (!transferring() && status_.state != DownloadState::Queued)) return;
  end(DownloadState::Paused, {DownloadCode::Stopped, ""});
}

void FileDownload::cancel() {
  if (finishing_) return;
  switch (status_.state) {
    case DownloadState::Finished:
    case DownloadState::Cancelled:
      return;
    case DownloadState::Connecting:
    case DownloadState::Transferring:
    case DownloadState::WaitingToRetry:
      end(DownloadState::Cancelled, {DownloadCode::Cancelled, ""});
      return;
    default:
      if (early_) {
        if (!early_->ended) context_.disconnect(*early_->connection);
        early_.reset();
      }
      RemovePartialFile(partialPath());
      status_.result = DownloadResult{DownloadCode::Cancelled, ""};
      setState(DownloadState::Cancelled);
  }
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

void FileDownload::folderChanged(const WatchedFolders::Changes& changes) {
  // A partial file deleted under a transfer ends it, also one that has nothing to write or
  // waits to retry; the path and the open file tell whether it is gone.
  if (!transferring() || finishing_ || !folderWatch_.touchedBy(changes)) return;
  if (auto gone = file_.checkPresent()) end(DownloadState::Failed, *gone);
}

void FileDownload::tick(Clock::time_point now) {
  if (!transferring() || finishing_) return;
  renewal_.tick(now);
  if (!transferring()) return;
  // Connections the loop's callbacks asked to end, and pieces they asked to open.
  for (std::size_t i = 0; i < pieces_.size(); ++i) {
    Piece& piece = *pieces_[i];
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
    Connection& connection = *pieces_[i]->connection;
    if (EndIfStalled(connection, now, std::to_string(held()))) {
      context_.disconnect(connection);
      onDone(connection, CURLE_OK);
      if (!transferring() || finishing_) return;
      i = static_cast<std::size_t>(-1);
    }
  }
  if ((now >= nextCheckpoint_ || held() - heldAtLastRecord_ >= context_.options().checkpointBytes) && !inFlight_) {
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
