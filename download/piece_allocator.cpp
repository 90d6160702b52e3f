/*
 * Splits a file into byte ranges for parallel connections. It keeps three views: held_ (bytes that
 * arrived), pieces_ (what each running piece still claims, from its `at` to its `end`) and free_
 * (neither). recomputeFree rebuilds free_ from scratch, while freeStretch and takeFree patch it as
 * claims shrink or grow. single and next hand ranges out, both through open, and answered, take,
 * handOver and release fold a connection's events back in. shareOut sets share_, which then caps
 * each free stretch that next gives out; a pointer from find is only good until pieces_ next gains
 * or loses an element.
 */
#include "download/piece_allocator.h"

#include <algorithm>

namespace vantrel {

// smallestPiece is raised to at least 1, so every split test compares against a nonzero floor;
// free_ stays empty until the total is known.
PieceAllocator::PieceAllocator(std::optional<std::uint64_t> total, StretchMap held, std::uint64_t smallestPiece,
                               std::uint64_t smallestRace)
    : total_(total), held_(std::move(held)), smallestPiece_(std::max<std::uint64_t>(1, smallestPiece)),
      smallestRace_(smallestRace) {
  recomputeFree();
}

const PieceAllocator::Piece* PieceAllocator::piece(PieceId id) const {
  // Linear scan; ids start at 1, so a `racing` of 0 never finds a piece.
  for (const Piece& piece : pieces_) {
    if (piece.id == id) return &piece;
  }
  return nullptr;
}

PieceAllocator::Piece* PieceAllocator::find(PieceId id) {
  // Reuses the const lookup; the const_cast is sound because *this is not const here.
  return const_cast<Piece*>(std::as_const(*this).piece(id));
}

void PieceAllocator::recomputeFree() {
  free_.clear();
  if (!total_) return;
  // Each claim is clipped to the total, so an open end counts as reaching it. Example: total 100,
  // held [0,30), a piece [30,60) leaves free [60,100).
  StretchMap taken = held_;
  for (const Piece& piece : pieces_) taken.add({piece.at, std::min(piece.end, *total_)});
  free_ = taken.missing(*total_);
}

void PieceAllocator::freeStretch(Stretch stretch) {
  // An empty or reversed stretch gives nothing back.
  if (stretch.end <= stretch.first) return;
  StretchMap merged;
  for (const Stretch& free : free_) merged.add(free);
  // Only what is not held: a piece that raced may give back bytes the other one brought.
  StretchMap within;
  within.add(stretch);
  // Takes each held stretch out of the stretch being freed. Example: freeing [10,50) while [20,30)
  // is held returns [10,20) and [30,50).
  for (const Stretch& held : held_.stretches()) {
    StretchMap cut;
    for (const Stretch& part : within.stretches()) {
      if (held.end <= part.first || held.first >= part.end) {
        cut.add(part);
        continue;
      }
      cut.add({part.first, std::max(part.first, held.first)});
      cut.add({std::min(part.end, held.end), part.end});
    }
    within = cut;
  }
  for (const Stretch& part : within.stretches()) merged.add(part);
  free_ = merged.stretches();
}

void PieceAllocator::takeFree(Stretch stretch) {
  std::vector<Stretch> left;
  // Each free stretch is replaced in place by what lies before and after `stretch`, so the order
  // of free_ is kept. Example: taking [40,60) out of [0,100) leaves [0,40) and [60,100).
  for (const Stretch& free : free_) {
    if (free.end <= stretch.first || free.first >= stretch.end) {
      left.push_back(free);
      continue;
    }
    if (free.first < stretch.first) left.push_back({free.first, stretch.first});
    if (free.end > stretch.end) left.push_back({stretch.end, free.end});
  }
  free_ = std::move(left);
}

PieceAsk PieceAllocator::open(std::uint64_t first, std::uint64_t end, PieceId racing) {
  Piece piece;
  piece.id = nextId_++;
  piece.at = first;
  piece.end = piece.askedEnd = end;
  piece.racing = racing;
  piece.raced = racing != 0;
  pieces_.push_back(piece);
  PieceAsk ask{piece.id, first, std::nullopt};
  // The ask is inclusive, so end 100 is asked as last 99; an open end sends no last byte.
  if (end != kOpenEnd) ask.last = end - 1;
  return ask;
}

PieceAsk PieceAllocator::single() {
  // Starts after the held start, so resumed bytes are not asked for again; the whole rest is taken
  // out of free_ for this one piece.
  const std::uint64_t first = held_.prefix();
  const std::uint64_t end = total_ ? *total_ : kOpenEnd;
  takeFree({first, end});
  return open(first, end, 0);
}

void PieceAllocator::shareOut(int count) {
  if (!total_ || count < 1) return;
  std::uint64_t left = 0;
  // What is left is the free bytes plus the unbrought rest of each closed, unraced piece.
  for (const Stretch& free : free_) left += free.end - free.first;
  for (const Piece& piece : pieces_) {
    if (!piece.raced && piece.end != kOpenEnd) left += piece.end - piece.at;
  }
  const auto shares = static_cast<std::uint64_t>(count);
  // Rounds up, so `count` shares cover everything. Example: 1000 bytes over 3 gives 334, and never
  // less than smallestPiece_.
  share_ = std::max(smallestPiece_, (left + shares - 1) / shares);
  for (Piece& piece : pieces_) {
    if (piece.raced || piece.end == kOpenEnd || piece.end - piece.at <= share_) continue;
    // A piece is cut only when the freed tail is at least smallestPiece_. Example: [0,800) with
    // share 334 keeps [0,334) and frees [334,800).
    if (piece.end - piece.at - share_ < smallestPiece_) continue;
    freeStretch({piece.at + share_, piece.end});
    piece.end = piece.at + share_;
  }
}

std::optional<PieceAsk> PieceAllocator::next(bool mayRace) {
  if (!total_) return std::nullopt;
  if (!free_.empty()) {
    const Stretch free = free_.front();
    std::uint64_t end = free.end;
    // A share at a time, unless what would be left is too small to be worth a request.
    if (share_ && free.end - free.first > share_ && free.end - free.first - share_ >= smallestPiece_) {
      end = free.first + share_;
    }
    takeFree({free.first, end});
    return open(free.first, end, 0);
  }
  // The later half of the largest remainder, as long as both halves are worth a request.
  Piece* largest = nullptr;
  for (Piece& piece : pieces_) {
    // A piece whose rest is at most `soon` finishes anyway and is passed over; `soon` is 0 until
    // paced() sets it.
    if (piece.raced || piece.end == kOpenEnd || piece.end - piece.at <= piece.soon) continue;
    if (!largest || piece.end - piece.at > largest->end - largest->at) largest = &piece;
  }
  // Both halves must be at least smallestPiece_. Example: at 200, end 1000 keeps [200,600) and
  // opens [600,1000).
  if (largest && largest->end - largest->at >= 2 * smallestPiece_) {
    const std::uint64_t end = largest->end;
    const std::uint64_t half = largest->at + (end - largest->at) / 2;
    largest->end = half;
    return open(half, end, 0);
  }
  // The very end: the tail with most left is raced, so that no connection idles while one
  // slow one finishes.
  if (!mayRace || !largest || largest->end - largest->at < std::max<std::uint64_t>(1, smallestRace_)) {
    return std::nullopt;
  }
  // The values are copied and the piece is looked up again because open appends to pieces_, which
  // may move `largest`.
  const PieceId raced = largest->id;
  const std::uint64_t first = largest->at;
  const std::uint64_t end = largest->end;
  const PieceAsk ask = open(first, end, raced);
  // Both pieces now name each other, and both are marked raced.
  find(raced)->racing = ask.id;
  find(raced)->raced = true;
  return ask;
}

void PieceAllocator::paced(PieceId id, std::uint64_t soon) {
  // An unknown id is ignored.
  if (Piece* piece = find(id)) piece->soon = soon;
}

void PieceAllocator::learnTotal(std::uint64_t total) {
  total_ = total;
  for (Piece& piece : pieces_) {
    // Open ends become the total; free_ is then rebuilt so the bytes past every claim become free.
    piece.end = std::min(piece.end, total);
    piece.askedEnd = std::min(piece.askedEnd, total);
  }
  recomputeFree();
}

void PieceAllocator::answered(PieceId id, std::uint64_t askedEnd) {
  Piece* piece = find(id);
  if (!piece) return;
  piece->askedEnd = askedEnd;
  if (piece->end > askedEnd) {
    // The answer covers less than the piece claimed: the rest is free again.
    if (piece->end != kOpenEnd && total_) freeStretch({askedEnd, piece->end});
    piece->end = askedEnd;
  }
}

void PieceAllocator::restartWhole(PieceId id, std::optional<std::uint64_t> total) {
  held_.clear();
  share_ = 0;
  // Every other piece is dropped; if `id` is unknown, nothing is left and free_ becomes the whole
  // file, when its length is known.
  std::erase_if(pieces_, [id](const Piece& piece) { return piece.id != id; });
  total_ = total;
  if (pieces_.empty()) {
    recomputeFree();
    return;
  }
  Piece& piece = pieces_.front();
  piece.at = 0;
  piece.end = piece.askedEnd = total ? *total : kOpenEnd;
  piece.racing = 0;
  piece.raced = false;
  recomputeFree();
}

PieceAllocator::Taken PieceAllocator::take(PieceId id, std::size_t size) {
  Taken taken;
  Piece* piece = find(id);
  if (!piece) return taken;
  const std::uint64_t room = piece->end - piece->at;
  // Bytes beyond `end` are not the piece's own. Example: at 100, end 150, 80 bytes keep 50 and
  // reach the end.
  taken.keep = static_cast<std::size_t>(std::min<std::uint64_t>(size, room));
  held_.add({piece->at, piece->at + taken.keep});
  piece->at += taken.keep;
  taken.reachedEnd = piece->at == piece->end;
  if (taken.reachedEnd && piece->racing) {
    // The race is won: the other one has nothing left to bring.
    if (Piece* other = find(piece->racing)) {
      // The loser's claim becomes empty at its current byte, so it brings nothing more.
      other->end = other->at;
      other->racing = 0;
      taken.loser = other->id;
    }
    piece->racing = 0;
  }
  return taken;
}

bool PieceAllocator::handOver(PieceId from, PieceId to) {
  Piece* giver = find(from);
  Piece* taker = find(to);
  // The taker must end exactly where the giver's next byte is, and its request must reach the
  // giver's end. Example: taker end 500, askedEnd 1000, giver [500,800) makes the taker end 800.
  if (!giver || !taker || giver->raced || taker->raced || taker->end != giver->at || taker->askedEnd < giver->end) {
    return false;
  }
  taker->end = giver->end;
  std::erase_if(pieces_, [from](const Piece& piece) { return piece.id == from; });
  return true;
}

void PieceAllocator::release(PieceId id) {
  const auto found = std::find_if(pieces_.begin(), pieces_.end(), [id](const Piece& piece) { return piece.id == id; });
  if (found == pieces_.end()) return;
  // Copied first, since erase would leave `found` pointing at another element.
  const Piece gone = *found;
  pieces_.erase(found);
  if (gone.racing) {
    // The other one of the race brings the tail alone.
    if (Piece* other = find(gone.racing)) {
      other->racing = 0;
      return;
    }
  }
  if (gone.end == kOpenEnd || gone.at >= gone.end || !total_) return;
  freeStretch({gone.at, gone.end});
  // The piece it was cut from may still be asking for these bytes (and for free ones
  // after them that others gave back): it simply runs on through them.
  for (Piece& piece : pieces_) {
    // Only unraced pieces that still have bytes to bring and end at or before the released piece's
    // start can run on.
    if (piece.raced || piece.at >= piece.end || piece.end > gone.at) continue;
    bool grew = true;
    while (grew) {
      grew = false;
      // The scan stops after each growth because takeFree replaces free_ while it is being walked.
      // Example: A [0,500) asked to 1000 grows over a freed [500,800) to 800, then over a free
      // [800,900) to 900.
      for (const Stretch free : free_) {
        if (free.first == piece.end && piece.askedEnd > piece.end) {
          piece.end = std::min(piece.askedEnd, free.end);
          takeFree({free.first, piece.end});
          grew = true;
          break;
        }
      }
    }
  }
}

}  // namespace vantrel
