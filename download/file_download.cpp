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
#include "download/resume_rules.h"
#include "download/transfer_failure.h"

namespace vantrel {
namespace {

constexpr std::uint64_t kOpenEnd = std::numeric_limits<std::uint64_t>::max();
// Often enough for a live figure and countdown, rarely enough to cost nothing.
constexpr std::chrono::milliseconds kStatusInterval{100};
// A running piece is split for a free connection only when both halves are worth a request.
constexpr std::uint64_t kSmallestHalf = 512 * 1024;
// How often a transfer looks whether its partial file is still there.
constexpr std::chrono::milliseconds kPresenceInterval{100};

bool Differ(const Text& a, const Text& b) {
  return !a.empty() && !b.empty() && a != b;
}

bool IsBusyRefusal(const DownloadResult& result) {
  return result.code == DownloadCode::ServerBusy && (result.detail == "429" || result.detail == "503");
}

}  // namespace

struct FileDownload::Piece {
  std::unique_ptr<Connection> connection;
  std::uint64_t at = 0;             // the next byte this connection brings
  std::uint64_t end = kOpenEnd;     // where it stops (exclusive); kOpenEnd: the answer's end
  std::uint64_t askedEnd = kOpenEnd;  // the end the request asked for
  std::uint64_t flushedTo = 0;      // the bytes before this offset are in the file
  std::uint64_t confirmedFrom = 0;  // the bytes from here to `flushedTo` are not synced yet
  Bytes buffer;                     // the bytes from `flushedTo` to `at`
  bool verified = false;            // its answer's head was checked
  bool extra = false;               // another connection ran beside it when it opened
  Piece* splitOf = nullptr;         // the piece whose later part it asked for, until its answer came
  bool refused = false;             // an extra connection that the server would not serve a range
  bool unneeded = false;            // its bytes came over another connection meanwhile

  bool splitFrom(const Piece& ancestor) const {
    for (const Piece* from = splitOf; from; from = from->splitOf) {
      if (from == &ancestor) return true;
    }
    return false;
  }
};

FileDownload::FileDownload(EngineContext& context, DownloadId id, Text url, std::filesystem::path target,
                           std::optional<EarlyTransfer> early)
    : context_(context),
      id_(id),
      url_(std::move(url)),
      target_(std::move(target)),
      early_(std::move(early)),
      file_(PartialPathFor(target_)),
      renewal_(context) {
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
  if (!now && at - lastPush_ < kStatusInterval) return;
  status_.done = held();
  // A run that ends keeps the length it knew: a paused or failed row still shows how far
  // along the file is.
  if (haveRecord_) status_.total = known_.totalLength ? static_cast<std::int64_t>(*known_.totalLength) : -1;
  speed_.add(at, status_.done);
  status_.bytesPerSecond = status_.state == DownloadState::Transferring ? speed_.bytesPerSecond() : 0;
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
  std::uint64_t bytes = confirmed_.size();
  for (const Stretch& stretch : unsynced_) bytes += stretch.end - stretch.first;
  for (const auto& piece : pieces_) bytes += piece->at - piece->confirmedFrom;
  return bytes;
}

void FileDownload::queue() {
  status_.result.reset();
  setState(DownloadState::Queued);
}

void FileDownload::setPage(Text page) {
  renewal_.setPage(std::move(page));
}

void FileDownload::start() {
  retry_ = 0;
  renewal_.newRun();
  status_.renewingAddress = false;
  heldAtLastBreak_ = 0;
  status_.retry = 0;
  status_.result.reset();
  status_.resumedFrom = 0;
  status_.startsOver = false;
  speed_.reset();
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
    rangesWork_ = known_.totalLength.has_value();
    status_.resumedFrom = confirmed_.size();
    setState(DownloadState::Connecting);
    assignWork();
    return;
  }
  haveRecord_ = false;
  confirmed_.clear();
  unsynced_.clear();
  status_.total = -1;  // until the answer tells
  setState(DownloadState::Connecting);
  if (early_) {
    takeEarly();
  } else {
    openPiece(0, kOpenEnd, false, nullptr);
  }
}

void FileDownload::takeEarly() {
  EarlyTransfer early = std::move(*early_);
  early_.reset();
  auto piece = std::make_unique<Piece>();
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

bool FileDownload::openPiece(std::uint64_t first, std::uint64_t until, bool asRange, Piece* splitOf) {
  ConnectionRequest request{url_};
  if (asRange) {
    request.first = first;
    // A piece that runs to the file's end asks for "from here on", as a single connection does.
    if (until != kOpenEnd && (!known_.totalLength || until < *known_.totalLength)) request.last = until - 1;
    request.ifRange = IfRangeValidator(known_.etag, known_.lastModified);
  }
  const bool extra = !pieces_.empty();
  auto connection = context_.connect(request, this, extra);
  if (!connection) {
    if (!extra) end(DownloadState::Failed, {DownloadCode::SetupFailed, ""});
    return false;
  }
  auto piece = std::make_unique<Piece>();
  piece->connection = std::move(connection);
  piece->at = piece->flushedTo = piece->confirmedFrom = first;
  piece->end = piece->askedEnd = until;
  piece->extra = extra;
  piece->splitOf = splitOf;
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

void FileDownload::removePiece(Piece& piece) {
  context_.disconnect(*piece.connection);
  // Bytes that came before a break are good; those of a version that was left are not.
  const bool keep = !piece.connection->ending() || piece.connection->ending()->code != DownloadCode::Cancelled;
  if (keep) {
    flush(piece);  // a failure here is met again by the checkpoint that counts these bytes
    if (piece.flushedTo > piece.confirmedFrom) unsynced_.push_back({piece.confirmedFrom, piece.flushedTo});
  }
  // Later parts still waiting for their answer pass to the piece this one was split from;
  // those whose first bytes this one brought already are not needed, and what they leave
  // is a gap that a free connection takes.
  std::vector<Piece*> overrun;
  for (auto& other : pieces_) {
    if (other->splitFrom(piece) && other->at < piece.at) overrun.push_back(other.get());
  }
  for (auto& other : pieces_) {
    if (other->splitOf == &piece) other->splitOf = piece.splitOf;
  }
  std::erase_if(pieces_, [&](const auto& held) { return held.get() == &piece; });
  for (Piece* other : overrun) removePiece(*other);
  dirty_ = true;
}

void FileDownload::assignWork() {
  if (!transferring() || status_.state == DownloadState::WaitingToRetry) return;
  // Nothing more is asked of an address while its successor is read from the file's page.
  if (renewal_.running()) return;
  const int most = std::clamp(context_.options().connectionsPerFile, 1, 16);
  if (!known_.totalLength || !haveRecord_) {
    // A file of unknown length comes over one connection, from what is held on.
    if (pieces_.empty()) openPiece(confirmed_.prefix(), kOpenEnd, confirmed_.prefix() > 0, nullptr);
    return;
  }
  const std::uint64_t total = *known_.totalLength;
  StretchMap covered = confirmed_;
  for (const Stretch& stretch : unsynced_) covered.add(stretch);
  for (const auto& piece : pieces_) covered.add({piece->confirmedFrom, piece->end});
  const auto gaps = covered.missing(total);
  if (gaps.empty() && pieces_.empty()) {
    complete();
    return;
  }
  for (const Stretch& gap : gaps) {
    if (!pieces_.empty() && (!rangesWork_ || static_cast<int>(pieces_.size()) >= most)) break;
    if (!openPiece(gap.first, gap.end, gap.first > 0 || gap.end < total, nullptr)) return;
  }
  // Every connection stays busy to the end: a free one takes half of the largest piece.
  // A piece still waiting for its answer may be halved too, so that the first pieces of a
  // file come out even instead of a half, a quarter and two eighths.
  const bool splittable = rangesWork_ && total >= context_.options().smallestSplitFile;
  while (splittable && static_cast<int>(pieces_.size()) < most) {
    Piece* largest = nullptr;
    std::uint64_t largestLeft = 0;
    for (auto& piece : pieces_) {
      if (!piece->verified && !piece->extra) continue;  // its answer may not be a range at all
      const std::uint64_t end = unclaimedEnd(*piece);
      if (end == kOpenEnd || end - piece->at < 2 * kSmallestHalf || end - piece->at <= largestLeft) continue;
      largest = piece.get();
      largestLeft = end - piece->at;
    }
    if (!largest) return;
    if (!openPiece(largest->at + largestLeft / 2, largest->at + largestLeft, true, largest)) return;
  }
}

std::uint64_t FileDownload::unclaimedEnd(const Piece& piece) const {
  std::uint64_t end = piece.end;
  for (const auto& other : pieces_) {
    if (other->splitOf == &piece) end = std::min(end, other->at);
  }
  return end;
}

bool FileDownload::acceptHead(Piece& piece) {
  if (piece.verified) return true;
  Connection& connection = *piece.connection;
  const ResponseHead& head = connection.head();
  if (head.status == 416 && holdsAllOf(piece, head)) {
    // Asked for the bytes from the end of the file on: every byte is held already.
    known_.totalLength = piece.at;
    piece.end = piece.askedEnd = piece.at;
    piece.verified = true;
    connection.endWith({});
    return false;
  }
  if (head.status < 200 || head.status > 299) {
    // An extra connection the server will not serve goes, unless the address has expired.
    if (piece.extra && !renewal_.calledFor(StatusFailure(head.status))) piece.refused = true;
    connection.endWith(StatusFailure(head.status));
    return false;
  }
  const bool askedRange = connection.request().first.has_value();
  if (head.status == 206) return acceptRange(piece, head);
  if (renewal_.hasPage() && !IsFile(head)) {
    // A page where the file was: the address has expired, and the page may say so in a 200.
    connection.endWith({DownloadCode::NotAFile, head.contentType});
    return false;
  }
  if (askedRange && piece.extra) {
    // The server does not serve this range: the file comes over the other connections.
    piece.refused = true;
    rangesWork_ = false;
    connection.endWith({DownloadCode::WrongRange, head.contentRange});
    return false;
  }
  if (askedRange) {
    // The range was ignored, or If-Range found another version: the file comes whole and
    // the partial file starts over.
    status_.startsOver = confirmed_.size() > 0;
    status_.resumedFrom = 0;
    for (auto& other : pieces_) {
      if (other.get() != &piece) other->connection->endWith({DownloadCode::Cancelled, ""});
    }
    piece.at = piece.flushedTo = piece.confirmedFrom = 0;
    piece.end = piece.askedEnd = kOpenEnd;
    piece.buffer.clear();
  }
  return beginFile(piece, head);
}

bool FileDownload::holdsAllOf(const Piece& piece, const ResponseHead& head) const {
  // Sent with If-Range, a range of another version would have brought the whole file.
  const ConnectionRequest& request = piece.connection->request();
  const auto total = ParseUnsatisfiedRange(head.contentRange);
  return haveRecord_ && request.first && !request.last && *request.first == piece.at && total &&
         *total == piece.at && (!known_.totalLength || *known_.totalLength == *total) &&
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
  if (Differ(known_.etag, head.etag) || Differ(known_.lastModified, head.lastModified) ||
      (known_.totalLength && range->total && *known_.totalLength != *range->total)) {
    connection.endWith({DownloadCode::FileChanged, head.etag});
    return false;
  }
  if (range->first != *request.first || ((request.last || total) && range->last != expectedLast) ||
      (head.contentLength && *head.contentLength != range->last - range->first + 1)) {
    connection.endWith({DownloadCode::WrongRange, head.contentRange});
    return false;
  }
  if (!known_.totalLength && range->total) known_.totalLength = range->total;
  piece.askedEnd = range->last + 1;
  piece.end = std::min(piece.end, piece.askedEnd);
  piece.verified = true;
  if (!IfRangeValidator(known_.etag, known_.lastModified).empty() && known_.totalLength) rangesWork_ = true;
  // The pieces it was split from stop where it starts, unless one of them came faster
  // than this answer and holds its first bytes already.
  for (const Piece* from = piece.splitOf; from; from = from->splitOf) {
    if (from->at > piece.at) {
      piece.unneeded = true;
      connection.endWith({});
      return false;
    }
  }
  for (Piece* from = piece.splitOf; from; from = from->splitOf) from->end = std::min(from->end, piece.at);
  piece.splitOf = nullptr;
  return true;
}

bool FileDownload::beginFile(Piece& piece, const ResponseHead& head) {
  Connection& connection = *piece.connection;
  const std::optional<std::uint64_t> total = head.contentLength;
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
  if (auto failed = writeRecord(fresh)) {
    connection.endWith(*failed);
    return false;
  }
  known_ = fresh;
  confirmed_.clear();
  unsynced_.clear();
  haveRecord_ = true;
  if (auto failed = file_.cutTo(0)) {
    connection.endWith(*failed);
    return false;
  }
  if (total) file_.reserve(*total);
  piece.end = piece.askedEnd = total ? *total : kOpenEnd;
  piece.verified = true;
  rangesWork_ = total && *total >= context_.options().smallestSplitFile &&
                !IfRangeValidator(head.etag, head.lastModified).empty() && head.acceptRanges == "bytes";
  workPending_ = rangesWork_ && context_.options().connectionsPerFile > 1;
  return true;
}

bool FileDownload::take(Piece& piece, const char* data, std::size_t size) {
  Connection& connection = *piece.connection;
  if (piece.askedEnd != kOpenEnd && piece.at + size > piece.askedEnd) {
    connection.endWith({DownloadCode::LengthMismatch, std::to_string(piece.askedEnd)});
    return false;
  }
  std::size_t use = size;
  if (piece.end != kOpenEnd && piece.at + size >= piece.end) use = static_cast<std::size_t>(piece.end - piece.at);
  piece.buffer.append(data, use);
  piece.at += use;
  dirty_ = true;
  if (status_.state == DownloadState::Connecting && use > 0) setState(DownloadState::Transferring);
  if (piece.buffer.size() >= context_.options().writeBufferSize) {
    if (auto failed = flush(piece)) {
      connection.endWith(*failed);
      return false;
    }
  }
  if (piece.end != kOpenEnd && piece.at == piece.end && piece.end < piece.askedEnd) {
    // Another connection has the rest of this piece.
    connection.endWith({});
    return false;
  }
  return true;
}

std::size_t FileDownload::onBody(Connection& connection, const char* data, std::size_t size) {
  if (early_ && early_->connection.get() == &connection) {
    // Queued: the lookup's bytes keep arriving into memory, as far as they did before.
    if (early_->body.size() + size > context_.options().earlyStartBytes) return CURL_WRITEFUNC_PAUSE;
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
  if (WriteResumeRecord(recordPath(), record)) return std::nullopt;
  // Writes into a file whose folder was removed go nowhere; the record shows it.
  const int error = errno;
  const bool full = IsOutOfRoom({error, std::generic_category()});
  return DownloadResult{full ? DownloadCode::DiskFull : DownloadCode::WriteFailed, recordPath().parent_path().string(),
                        error};
}

std::optional<DownloadResult> FileDownload::checkpoint() {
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
  if (!piece->verified && code == CURLE_OK && !connection.ending()) {
    // An empty body never reached onBody: its head is read here.
    connection.captureHead();
    acceptHead(*piece);
  }
  DownloadResult result = connection.result(code);
  if (result.saved()) {
    if (auto failed = flush(*piece)) result = *failed;
  }
  if (result.saved() && piece->end == kOpenEnd) {
    // The answer of unknown length ended: that is the file's length.
    known_.totalLength = piece->at;
    piece->end = piece->at;
  }
  if (result.saved() && piece->at < piece->end && !piece->unneeded) {
    result = {DownloadCode::ShortBody, std::to_string(piece->at)};
  }
  pieceEnded(*piece, std::move(result));
}

void FileDownload::pieceEnded(Piece& piece, DownloadResult result) {
  const bool quiet = piece.unneeded || result.code == DownloadCode::Cancelled;
  const bool refused = piece.refused || (piece.extra && IsBusyRefusal(result));
  const ResponseHead head = piece.connection->headIn() ? piece.connection->head() : ResponseHead{};
  const bool askedOldAddress = piece.connection->request().url != url_;
  removePiece(piece);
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
  // New bytes since the last break: the line works again, so the retries count afresh.
  const std::uint64_t now = held();
  if (now > heldAtLastBreak_) retry_ = 0;
  heldAtLastBreak_ = now;
  if (renewal_.calledFor(result)) {
    renew(result);
    return;
  }
  waitToRetry(result, head);
}

void FileDownload::waitToRetry(const DownloadResult& result, const ResponseHead& head) {
  const RetryOptions& options = context_.options().retry;
  if (++retry_ > options.maxRetries) {
    end(DownloadState::Failed, result);
    return;
  }
  if (auto failed = checkpoint()) {
    end(DownloadState::Failed, *failed);
    return;
  }
  retryAt_ = Clock::now() + RetryWait(options, retry_, head);
  status_.retry = retry_;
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
    if (state != DownloadState::Cancelled) {
      if (auto failed = checkpoint(); failed && state == DownloadState::Paused) {
        state = DownloadState::Failed;
        result = *failed;
      }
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

void FileDownload::tick(Clock::time_point now) {
  if (!transferring() || finishing_) return;
  renewal_.tick(now);
  if (!transferring()) return;
  // Connections the loop's callbacks asked to end, and pieces they asked to open.
  for (std::size_t i = 0; i < pieces_.size(); ++i) {
    Piece& piece = *pieces_[i];
    if (piece.connection->ending() && piece.connection->ending()->code == DownloadCode::Cancelled) {
      removePiece(piece);
      i = static_cast<std::size_t>(-1);
    }
  }
  if (workPending_) {
    workPending_ = false;
    assignWork();
  }
  if (status_.state == DownloadState::WaitingToRetry) {
    if (auto gone = file_.checkPresent()) {
      end(DownloadState::Failed, *gone);
      return;
    }
    if (now >= retryAt_) {
      setState(DownloadState::Connecting);
      assignWork();
    } else if (now - lastPush_ >= kStatusInterval) {
      publish(true);  // the countdown
    }
    return;
  }
  for (std::size_t i = 0; i < pieces_.size(); ++i) {
    Connection& connection = *pieces_[i]->connection;
    if (!connection.paused() && connection.stallClock().stalled(now)) {
      context_.disconnect(connection);
      connection.endWith({DownloadCode::Stalled, std::to_string(held())});
      onDone(connection, CURLE_OK);
      if (!transferring()) return;
      i = static_cast<std::size_t>(-1);
    }
  }
  // A partial file deleted under a transfer that has nothing to write ends it too.
  if (now - lastPresenceCheck_ >= kPresenceInterval) {
    lastPresenceCheck_ = now;
    if (auto gone = file_.checkPresent()) {
      end(DownloadState::Failed, *gone);
      return;
    }
  }
  if ((now >= nextCheckpoint_ || held() - heldAtLastRecord_ >= context_.options().checkpointBytes) && transferring()) {
    nextCheckpoint_ = now + context_.options().checkpointInterval;
    if (auto failed = checkpoint()) {
      end(DownloadState::Failed, *failed);
      return;
    }
  }
  if (dirty_) publish(false);
}

FileDownload::Clock::time_point FileDownload::nextWake(Clock::time_point now) const {
  if (!transferring() || finishing_) return now + std::chrono::hours(1);
  if (workPending_) return now;
  const Clock::time_point renewalWake = renewal_.nextWake(now);
  if (status_.state == DownloadState::WaitingToRetry) {
    return std::min({retryAt_, lastPush_ + kStatusInterval, renewalWake});
  }
  Clock::time_point wake = std::min({nextCheckpoint_, lastPresenceCheck_ + kPresenceInterval, renewalWake});
  if (dirty_) wake = std::min(wake, lastPush_ + kStatusInterval);
  for (const auto& piece : pieces_) {
    if (piece->connection->ending() && piece->connection->ending()->code == DownloadCode::Cancelled) return now;
    if (!piece->connection->paused()) wake = std::min(wake, piece->connection->stallClock().deadline());
  }
  return wake;
}

}  // namespace vantrel
