#pragma once
// The connections that bring a file's pieces: which piece each brings, the bytes it holds
// before they go into the partial file, and how fast it brings them. Which bytes belong
// to which piece is the allocator's to say; this routes what arrives accordingly. Used on
// the engine's thread only.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "download/checkpoints.h"
#include "download/connection.h"
#include "download/partial_file.h"
#include "download/piece_allocator.h"
#include "download/speed_estimate.h"

namespace vantrel {

// A connection that brings the bytes the allocator gave it; where they go in the file.
struct PieceConnection {
  using Clock = std::chrono::steady_clock;

  PieceId id = 0;
  std::unique_ptr<Connection> connection;
  std::uint64_t flushedTo = 0;  // the bytes before this offset are in the file
  Bytes buffer;                 // the bytes after `flushedTo` that came
  bool verified = false;        // its answer's head was checked
  bool extra = false;           // another connection ran beside it when it opened
  bool refused = false;         // an extra connection that the server would not serve a range
  bool closing = false;         // it lost a race or handed its bytes over: it ends at the next tick
  PaceMeter pace{Clock::now()};
  // Until then it counts as held back by its reading, not by the line: bytes waited in its
  // socket when it was last read from.
  Clock::time_point readBoundUntil;

  std::uint64_t at() const { return flushedTo + buffer.size(); }
  // Writes the bytes it holds at their place in `file`.
  std::optional<DownloadResult> flush(PartialFile& file);
  // `bytes` came at `now`. `watchReads` (a file fetched in pieces): bytes of a piece's
  // worth waiting in its socket right after a read mark it held back by its reading.
  void brought(Clock::time_point now, std::size_t bytes, bool watchReads, std::uint64_t smallestPiece);
};

class FilePieces {
 public:
  using List = std::vector<std::unique_ptr<PieceConnection>>;

  List::iterator begin() { return pieces_.begin(); }
  List::iterator end() { return pieces_.end(); }
  List::const_iterator begin() const { return pieces_.begin(); }
  List::const_iterator end() const { return pieces_.end(); }
  bool empty() const { return pieces_.empty(); }
  std::size_t size() const { return pieces_.size(); }
  PieceConnection& operator[](std::size_t i) { return *pieces_[i]; }
  PieceConnection& back() { return *pieces_.back(); }

  PieceConnection& add(PieceId id, std::unique_ptr<Connection> connection, std::uint64_t first, bool extra);
  void remove(const PieceConnection& piece);
  PieceConnection* of(const Connection& connection);
  PieceConnection* withId(PieceId id);
  // Ends the connection of every piece but `except` as cancelled: their bytes are left.
  void cancelAll(const PieceConnection* except = nullptr);

  // Takes the `size` bytes that came for `piece` into the pieces they belong to: a race
  // won ends the loser, and a piece that reaches the start of one without an answer yet
  // runs on through it. `used`: the bytes kept; `done`: the piece has brought all it may.
  struct Routed {
    std::size_t used = 0;
    bool done = false;
  };
  Routed route(PieceConnection& piece, const char* data, std::size_t size, PieceAllocator& allocator);
  // Tells the allocator what each connection brings soon at its pace, within `span`.
  void tellPaces(PieceAllocator& allocator, std::chrono::milliseconds span) const;
  // How far each piece's bytes are in the file.
  std::vector<PieceWritten> written() const;

 private:
  List pieces_;
};

}  // namespace vantrel
