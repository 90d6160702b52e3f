// What a download makes of each answer: the answer check's verdict carried out, and the
// body's bytes taken into their pieces.
#include "download/file_download.h"

#include <string>

#include "download/answer_check.h"
#include "download/request_tries.h"
#include "download/resume_rules.h"

namespace vantrel {

bool FileDownload::acceptHead(Piece& piece) {
  if (piece.verified) return true;
  Connection& connection = *piece.connection;
  const ConnectionRequest& request = connection.request();
  AnswerHeld held{std::nullopt, plainFirstAsk_, status_.restarted.has_value(), rangesIgnored_, renewal_.hasPage()};
  if (checkpoints_.recording()) held.record = known();
  const AnswerVerdict verdict =
      CheckAnswer({request.first, request.last, request.ifRange, piece.at(), piece.extra}, connection.head(), held);
  if (verdict.ignoresRanges) rangesIgnored_ = true;
  switch (verdict.kind) {
    case AnswerVerdict::Kind::Write:
      return write(piece, verdict);
    case AnswerVerdict::Kind::Fresh:
      return beginFile(piece, verdict);
    case AnswerVerdict::Kind::StartOver:
      connection.endWith({DownloadCode::Cancelled, ""});
      startOver(verdict.reason);
      return false;
    case AnswerVerdict::Kind::AskPlain:
      plainFirstAsk_ = true;
      connection.endWith({DownloadCode::Cancelled, ""});
      workPending_ = true;
      return false;
    case AnswerVerdict::Kind::Fail:
      // An extra connection the server will not serve goes, unless the address has expired.
      if (verdict.refused && !renewal_.calledFor(verdict.reason)) piece.refused = true;
      if (verdict.rangesWork) rangesWork_ = *verdict.rangesWork;
      connection.endWith(verdict.reason);
      return false;
  }
  return false;
}

bool FileDownload::write(Piece& piece, const AnswerVerdict& verdict) {
  if (verdict.learnedTotal) {
    checkpoints_.learnTotal(*verdict.learnedTotal);
    allocator_.learnTotal(*verdict.learnedTotal);
  }
  piece.verified = true;
  if (verdict.endsHere) {
    piece.connection->endWith({});
    return false;
  }
  allocator_.answered(piece.id, *verdict.end);
  if (verdict.rangesWork) rangesWork_ = true;
  return true;
}

void FileDownload::startOver(DownloadResult why) {
  pieces_.cancelAll();
  checkpoints_.forget();
  rangesWork_ = false;
  allocator_ = PieceAllocator(std::nullopt, {}, context_.options().smallestPiece, context_.options().smallestRace);
  status_.resumedFrom = 0;
  status_.restarted = std::move(why);
  mostHeld_ = 0;  // another length: another version
  workPending_ = true;
}

bool FileDownload::beginFile(Piece& piece, const AnswerVerdict& verdict) {
  Connection& connection = *piece.connection;
  if (verdict.dropsHeld) {
    status_.startsOver = checkpoints_.confirmed().size() > 0;
    status_.resumedFrom = 0;
    pieces_.cancelAll(&piece);
    checkpoints_.drop();
    piece.flushedTo = 0;
    checkpoints_.rewound(piece.id);
    piece.buffer.clear();
  }
  const std::optional<std::uint64_t> total = verdict.fresh.totalLength;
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
  if (auto failed = checkpoints_.begin(verdict.fresh)) {
    connection.endWith(*failed);
    return false;
  }
  if (verdict.otherVersion) mostHeld_ = 0;
  if (auto failed = file_.cutTo(0)) {
    connection.endWith(*failed);
    return false;
  }
  if (total) file_.reserve(*total);
  allocator_.restartWhole(piece.id, total);
  if (verdict.end) allocator_.answered(piece.id, *verdict.end);
  piece.verified = true;
  rangesWork_ = *verdict.rangesWork;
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
  if (bounds->askedEnd != PieceAllocator::kOpenEnd && bounds->at + size > bounds->askedEnd) {
    connection.endWith({DownloadCode::LengthMismatch, std::to_string(bounds->askedEnd)});
    return false;
  }
  const auto [used, stop] = pieces_.route(piece, data, size, allocator_);
  if (held() > mostHeld_) {
    tries_.brought(held() - mostHeld_);
    mostHeld_ = held();
  }
  // Only a file fetched in pieces has a use for the look at the socket.
  if (used > 0) {
    piece.brought(Clock::now(), used, splittable() && connectionsAllowed() > 1, context_.options().smallestPiece);
  }
  dirty_ = true;
  if (status_.state == DownloadState::Connecting && used > 0) setState(DownloadState::Transferring);
  if (piece.buffer.size() >= context_.options().writeBufferSize) {
    if (auto failed = piece.flush(file_)) {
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
  Piece* piece = pieces_.of(connection);
  if (!piece || !acceptHead(*piece) || !take(*piece, data, size)) return 0;
  publish(false);
  return size;
}

}  // namespace vantrel
