#include "download/file_pieces.h"

#include <algorithm>

namespace vantrel {
namespace {

// How long a connection counts as held back by its reading after bytes last waited in its
// socket.
constexpr std::chrono::seconds kReadBoundMemory{1};

}  // namespace

std::optional<DownloadResult> PieceConnection::flush(PartialFile& file) {
  if (buffer.empty()) return std::nullopt;
  std::size_t written = 0;
  auto failed = file.writeAt(flushedTo, buffer.data(), buffer.size(), written);
  // What went in is in the file, whatever became of the rest.
  flushedTo += written;
  buffer.erase(0, written);
  return failed;
}

void PieceConnection::brought(Clock::time_point now, std::size_t bytes, bool watchReads, std::uint64_t smallestPiece) {
  pace.add(now, bytes);
  // A look right after a read: one taken later, when the loop has just emptied every
  // socket, would miss it.
  if (!watchReads) return;
  const auto waiting = connection->bytesWaiting();
  if (waiting && *waiting >= smallestPiece) readBoundUntil = now + kReadBoundMemory;
}

PieceConnection& FilePieces::add(PieceId id, std::unique_ptr<Connection> connection, std::uint64_t first, bool extra) {
  auto piece = std::make_unique<PieceConnection>();
  piece->id = id;
  piece->connection = std::move(connection);
  piece->flushedTo = first;
  piece->extra = extra;
  pieces_.push_back(std::move(piece));
  return *pieces_.back();
}

void FilePieces::remove(const PieceConnection& piece) {
  std::erase_if(pieces_, [&](const auto& held) { return held.get() == &piece; });
}

PieceConnection* FilePieces::of(const Connection& connection) {
  for (auto& piece : pieces_) {
    if (piece->connection.get() == &connection) return piece.get();
  }
  return nullptr;
}

PieceConnection* FilePieces::withId(PieceId id) {
  for (auto& piece : pieces_) {
    if (piece->id == id) return piece.get();
  }
  return nullptr;
}

void FilePieces::cancelAll(const PieceConnection* except) {
  for (auto& piece : pieces_) {
    if (piece.get() != except) piece->connection->endWith({DownloadCode::Cancelled, ""});
  }
}

FilePieces::Routed FilePieces::route(PieceConnection& piece, const char* data, std::size_t size,
                                     PieceAllocator& allocator) {
  Routed routed;
  while (true) {
    const PieceAllocator::Taken taken = allocator.take(piece.id, size - routed.used);
    piece.buffer.append(data + routed.used, taken.keep);
    routed.used += taken.keep;
    if (PieceConnection* loser = withId(taken.loser)) {
      // It raced this piece's tail and lost: it ends at the next tick (not from inside
      // libcurl's callbacks).
      loser->closing = true;
      loser->connection->endWith({});
    }
    const PieceAllocator::Piece* reached = allocator.piece(piece.id);
    if (!taken.reachedEnd || reached->end == reached->askedEnd) break;
    // The piece that starts here has no answer yet (it may never get a range): this
    // connection, already under way, brings its bytes instead.
    PieceConnection* next = nullptr;
    for (auto& other : pieces_) {
      if (!other->verified && !other->closing && allocator.handOver(other->id, piece.id)) {
        next = other.get();
        break;
      }
    }
    if (!next) {
      routed.done = true;  // another connection has the rest of what this one asked for
      break;
    }
    next->connection->endWith({DownloadCode::Cancelled, ""});
    next->closing = true;
  }
  return routed;
}

void FilePieces::tellPaces(PieceAllocator& allocator, std::chrono::milliseconds span) const {
  const auto now = PieceConnection::Clock::now();
  // A connection without bytes yet is taken to go as fast as the fastest of the others.
  std::uint64_t fastest = 0;
  for (const auto& piece : pieces_) fastest = std::max(fastest, piece->pace.bytesWithin(now, span));
  for (const auto& piece : pieces_) {
    // Bytes wait in its socket: the download is held back by its reading, not by the line,
    // and another connection would bring nothing sooner.
    const bool readBound = now < piece->readBoundUntil;
    allocator.paced(piece->id, readBound                   ? PieceAllocator::kOpenEnd
                               : piece->pace.brought() > 0 ? piece->pace.bytesWithin(now, span)
                                                           : fastest);
  }
}

std::vector<PieceWritten> FilePieces::written() const {
  std::vector<PieceWritten> written;
  for (const auto& piece : pieces_) written.push_back({piece->id, piece->flushedTo});
  return written;
}

}  // namespace vantrel
