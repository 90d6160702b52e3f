#pragma once
// Which bytes of a file each connection asks for, and where a running piece must stop.
// The file is held bytes (arrived), claimed bytes (the rest of a running piece) and free
// bytes; pieces are named by ids. No I/O, no clock, no libcurl: the download feeds it the
// events of its connections and opens and closes connections as it says.
//
// Every range it gives out is closed once the file's length is known, lies inside the file,
// and holds no byte that is held already. Two claims never overlap, except a piece and the
// one racing its tail at the very end (the first to reach the end wins, the other stops).

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "download/resume_record.h"
#include "download/stretch_map.h"

namespace vantrel {

using PieceId = std::uint64_t;

// What a connection asks for: the bytes first..last; without `last` (only while the
// file's length is unknown) from `first` to the end of the answer.
struct PieceAsk {
  PieceId id = 0;
  std::uint64_t first = 0;
  std::optional<std::uint64_t> last;
};

class PieceAllocator {
 public:
  static constexpr std::uint64_t kOpenEnd = std::numeric_limits<std::uint64_t>::max();

  struct Piece {
    PieceId id = 0;
    std::uint64_t at = 0;             // the next byte it brings
    std::uint64_t end = kOpenEnd;     // where it stops (exclusive); kOpenEnd: the answer's end
    std::uint64_t askedEnd = kOpenEnd;  // one past the last byte its request covers
    PieceId racing = 0;               // the piece whose tail it races (or that races it)
    bool raced = false;  // it took part in a race: it may bring bytes the other one brought
    std::uint64_t soon = 0;  // what its connection brings soon at its pace (see paced())
  };

  // `smallestPiece`: no piece is cut smaller by a split; `smallestRace`: a tail shorter
  // than this is not raced.
  PieceAllocator(std::optional<std::uint64_t> total, StretchMap held, std::uint64_t smallestPiece,
                 std::uint64_t smallestRace);

  std::optional<std::uint64_t> total() const { return total_; }
  const StretchMap& held() const { return held_; }
  const std::vector<Piece>& pieces() const { return pieces_; }
  const std::vector<Stretch>& free() const { return free_; }
  const Piece* piece(PieceId id) const;
  // Every byte of a file of known length is held.
  bool complete() const { return total_ && held_.size() == *total_; }

  // The one piece of a file that comes over one connection: from the end of the held
  // start to the end of the file (or of the answer).
  PieceAsk single();
  // A piece for a free connection: a free stretch (no longer than an even share), else
  // the later half of the largest remainder, else (when `mayRace`) the tail of the piece
  // with most left; never of a piece that ends soon anyway (see paced()). Absent when
  // there is nothing worth a connection.
  std::optional<PieceAsk> next(bool mayRace);
  // What the connection of `id` is expected to bring within the shortest time worth a
  // split, at its measured pace. A piece with no more than that left is left to finish:
  // it is neither halved nor raced, since a new cut throws away what is already on its
  // way past it and would gain little.
  void paced(PieceId id, std::uint64_t soon);
  // Cuts what is left into `count` even shares: running pieces stop at their share and the
  // rest is free, handed out a share at a time.
  void shareOut(int count);

  // The file's length, told by an answer: open pieces end there.
  void learnTotal(std::uint64_t total);
  // The answer of `id` covers its bytes up to `askedEnd` (exclusive).
  void answered(PieceId id, std::uint64_t askedEnd);
  // The answer of `id` is the whole file from byte 0: everything held so far is dropped
  // with every other piece, and `id` brings the file.
  void restartWhole(PieceId id, std::optional<std::uint64_t> total);

  struct Taken {
    std::size_t keep = 0;     // the bytes that are the piece's own; the rest passes its end
    bool reachedEnd = false;  // the piece has brought all it must
    PieceId loser = 0;        // a race this piece won: that piece stops now
  };
  // `size` bytes came for `id` at its next byte.
  Taken take(PieceId id, std::size_t size);
  // `to` reached its end before `from`, the piece that starts there, had its answer: `to`
  // runs on through the claim of `from`, which ends. False when `to`'s request does not
  // cover it.
  bool handOver(PieceId from, PieceId to);
  // The piece's connection ended: what it did not bring is free again (or goes back to
  // the piece it was split from, when that one's request still covers it).
  void release(PieceId id);

 private:
  Piece* find(PieceId id);
  PieceAsk open(std::uint64_t first, std::uint64_t end, PieceId racing);
  void freeStretch(Stretch stretch);
  void takeFree(Stretch stretch);
  // Free is what is neither held nor claimed.
  void recomputeFree();

  std::optional<std::uint64_t> total_;
  StretchMap held_;
  std::vector<Piece> pieces_;
  std::vector<Stretch> free_;  // in order, apart from each other
  std::uint64_t share_ = 0;    // the even share of a free stretch; 0: no cap
  std::uint64_t smallestPiece_;
  std::uint64_t smallestRace_;
  PieceId nextId_ = 1;
};

}  // namespace vantrel
