// The piece allocator driven by random schedules of what connections meet (answers, bytes,
// ends, refusals, kills and resumes), with its promises checked after every event.
#include "download/piece_allocator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <sstream>

namespace vantrel {
namespace {

// Passed as the third constructor argument throughout; sizes in these tests are multiples of it.
constexpr std::uint64_t kFloor = 4096;

// Stretches are half-open, [first, end): {0,10} and {5,20} overlap by 5, and disjoint stretches
// give 0.
std::uint64_t Overlap(Stretch a, Stretch b) {
  const std::uint64_t first = std::max(a.first, b.first);
  const std::uint64_t end = std::min(a.end, b.end);
  return end > first ? end - first : 0;
}

// Sums the overlap of the stretch with each held stretch.
std::uint64_t HeldIn(const StretchMap& held, Stretch stretch) {
  std::uint64_t bytes = 0;
  for (const Stretch& part : held.stretches()) bytes += Overlap(part, stretch);
  return bytes;
}

// What must hold between any two events.
::testing::AssertionResult Consistent(const PieceAllocator& allocator) {
  // Before the length is known there is nothing to compare against.
  if (!allocator.total()) return ::testing::AssertionSuccess();
  const std::uint64_t total = *allocator.total();
  const auto& pieces = allocator.pieces();
  StretchMap claims;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const auto& piece = pieces[i];
    // Each piece must satisfy at ≤ end ≤ total.
    if (piece.at > piece.end || piece.end > total) {
      return ::testing::AssertionFailure() << "piece " << piece.id << " at " << piece.at << " end " << piece.end;
    }
    const Stretch claim{piece.at, piece.end};
    for (std::size_t j = i + 1; j < pieces.size(); ++j) {
      const bool race = piece.racing == pieces[j].id;
      // Two claims may overlap only when the first piece races the second.
      if (!race && Overlap(claim, {pieces[j].at, pieces[j].end}) > 0) {
        return ::testing::AssertionFailure() << "claims of " << piece.id << " and " << pieces[j].id << " overlap";
      }
    }
    // Only a race brings bytes that another piece brought already.
    if (!piece.raced && HeldIn(allocator.held(), claim) > 0) {
      return ::testing::AssertionFailure() << "piece " << piece.id << " claims held bytes";
    }
    // Merging the claims counts bytes shared by racing pieces only once.
    claims.add(claim);
  }
  std::uint64_t claimed = 0;
  // Claimed bytes are those of the merged claims that are not held yet.
  for (const Stretch& claim : claims.stretches()) claimed += claim.end - claim.first - HeldIn(allocator.held(), claim);
  StretchMap everything = allocator.held();
  for (const Stretch& claim : claims.stretches()) everything.add(claim);
  std::uint64_t free = 0;
  for (const Stretch& stretch : allocator.free()) {
    free += stretch.end - stretch.first;
    if (stretch.first >= stretch.end || stretch.end > total || HeldIn(allocator.held(), stretch) > 0) {
      return ::testing::AssertionFailure() << "free stretch " << stretch.first << "-" << stretch.end << " is held";
    }
    // A free stretch must not touch any claim.
    for (const auto& piece : pieces) {
      if (Overlap(stretch, {piece.at, piece.end}) > 0) {
        return ::testing::AssertionFailure() << "free stretch " << stretch.first << " is claimed by " << piece.id;
      }
    }
    everything.add(stretch);
  }
  // The three sizes summing to total and their union also covering total together mean no byte is
  // missing or counted twice.
  if (allocator.held().size() + claimed + free != total || everything.size() != total) {
    return ::testing::AssertionFailure() << "held " << allocator.held().size() << " + claimed " << claimed << " + free "
                                         << free << " is not " << total;
  }
  return ::testing::AssertionSuccess();
}

// What a range asks for, when it is asked.
::testing::AssertionResult WellFormed(const PieceAsk& ask, const PieceAllocator& allocator) {
  if (!allocator.total()) return ::testing::AssertionSuccess();
  const std::uint64_t total = *allocator.total();
  // The ask must name a last byte, with first ≤ last < total; last is inclusive, hence the +1
  // below.
  if (!ask.last || ask.first > *ask.last || *ask.last >= total) {
    return ::testing::AssertionFailure() << "bytes=" << ask.first << "-" << (ask.last ? std::to_string(*ask.last) : "")
                                         << " of " << total;
  }
  if (HeldIn(allocator.held(), {ask.first, *ask.last + 1}) > 0) {
    return ::testing::AssertionFailure() << "bytes=" << ask.first << "-" << *ask.last << " asks for held bytes";
  }
  return ::testing::AssertionSuccess();
}

// One connection as the schedule sees it.
struct Line {
  // The piece this connection brings.
  PieceId id = 0;
  bool answered = false;
  // One past the last byte asked for, or the total for a request made without the length.
  std::uint64_t askedEnd = 0;
};

class Schedule {
 public:
  Schedule(std::uint32_t seed, std::uint64_t total, int connections)
      : random_(seed), total_(total), connections_(connections) {
    // Even seeds start with the length known and share out at once; odd seeds start with a single
    // request that has no length.
    if (seed % 2 == 0) {
      restart(StretchMap{});
      return;
    }
    // The first request asks for the file without knowing its length.
    allocator_ = std::make_unique<PieceAllocator>(std::nullopt, StretchMap{}, kFloor, kFloor / 4);
    const PieceAsk first = allocator_->single();
    lines_[first.id] = Line{first.id, false, total_};
  }

  // Runs events until the file is held or the events run out; true when it is held.
  bool run(int events) {
    // Stops as soon as the file is held; every event is followed by a full consistency check.
    for (int event = 0; event < events && !allocator_->complete(); ++event) {
      step();
      const auto check = Consistent(*allocator_);
      if (!check) {
        ADD_FAILURE() << "after event " << event << " (" << last_ << "): " << check.message();
        return false;
      }
    }
    return allocator_->complete();
  }

 private:
  void restart(StretchMap held) {
    lines_.clear();
    // Keeps only the held bytes: every line is gone and the rest is shared out again.
    allocator_ = std::make_unique<PieceAllocator>(total_, std::move(held), kFloor, kFloor / 4);
    allocator_->shareOut(connections_);
  }

  // Inclusive: pick(1) is a coin flip and pick(11) has twelve outcomes.
  std::uint64_t pick(std::uint64_t most) { return std::uniform_int_distribution<std::uint64_t>(0, most)(random_); }

  void openLines() {
    // Without the length there is at most one line, the one from single().
    if (!allocator_->total()) {
      if (lines_.empty()) {
        const PieceAsk ask = allocator_->single();
        lines_[ask.id] = Line{ask.id, false, total_};
      }
      return;
    }
    while (static_cast<int>(lines_.size()) < connections_) {
      // next's flag is chosen at random, so both kinds of ask are exercised.
      const auto ask = allocator_->next(pick(1) == 0);
      if (!ask) return;
      EXPECT_TRUE(WellFormed(*ask, *allocator_)) << last_;
      lines_[ask->id] = Line{ask->id, false, *ask->last + 1};
    }
  }

  void end(PieceId id) {
    // The line goes first, then the piece is released back to the allocator.
    lines_.erase(id);
    allocator_->release(id);
  }

  void step() {
    openLines();
    if (lines_.empty()) {
      last_ = "nothing to do";
      return;
    }
    auto it = lines_.begin();
    // A uniformly random line gets the event.
    std::advance(it, static_cast<long>(pick(lines_.size() - 1)));
    Line& line = it->second;
    const PieceId id = line.id;
    // The first event on an unanswered line while the length is unknown is always its answer.
    if (!line.answered && !allocator_->total()) {
      // The answer tells the length; the file can be split from now on.
      last_ = "the length";
      line.answered = true;
      allocator_->learnTotal(total_);
      allocator_->shareOut(connections_);
      return;
    }
    // Outcomes 0 to 4 are the named events; the other seven, 5 to 11, bring bytes, so bytes are
    // the most frequent event.
    switch (pick(11)) {
      case 0:  // refused (429, 503) or a reset before the answer
        last_ = "refused " + std::to_string(id);
        // Once a line has its answer, a refusal no longer applies to it.
        if (!line.answered) end(id);
        break;
      case 1:  // a break after some bytes, or a stall
        last_ = "break " + std::to_string(id);
        end(id);
        break;
      case 2: {  // every connection killed; the next run starts from what is held
        last_ = "kill and resume";
        restart(allocator_->held());
        break;
      }
      case 3:  // a range answered with the whole file: it starts over on this connection
        // Only an unanswered line can get the whole file, and then once in six tries.
        if (line.answered || pick(5) != 0) break;
        last_ = "whole file for " + std::to_string(id);
        allocator_->restartWhole(id, total_);
        // All other lines are dropped without a release; the one left is answered and asks up to
        // the total.
        std::erase_if(lines_, [id](const auto& entry) { return entry.first != id; });
        lines_.begin()->second.answered = true;
        lines_.begin()->second.askedEnd = total_;
        allocator_->shareOut(connections_);
        break;
      case 4:  // the download tells the pace of a connection
        last_ = "pace of " + std::to_string(id);
        // The pace is 0 half the time, otherwise anything from 0 to 8 floors.
        allocator_->paced(id, pick(1) == 0 ? 0 : pick(8 * kFloor));
        break;
      default: {  // bytes, after the answer
        if (!line.answered) {
          line.answered = true;
          // The first bytes on a line report its answer with the end it asked for.
          allocator_->answered(id, line.askedEnd);
        }
        // From 1 to 3 floors plus one byte per event.
        const std::size_t size = static_cast<std::size_t>(1 + pick(3 * kFloor));
        last_ = "bytes " + std::to_string(size) + " for " + std::to_string(id);
        const auto taken = allocator_->take(id, size);
        // When a race is won, the losing piece's connection ends.
        if (taken.loser) end(taken.loser);
        if (taken.reachedEnd) {
          // The piece after it has no answer yet: this one may bring its bytes instead.
          for (const auto& [other, waiting] : lines_) {
            // Each unanswered other line is offered on a coin flip; after a successful handover
            // its line is gone and this line goes on.
            if (!waiting.answered && other != id && pick(1) == 0 && allocator_->handOver(other, id)) {
              lines_.erase(other);
              return;
            }
          }
          end(id);
        }
        break;
      }
    }
  }

  std::mt19937 random_;
  std::uint64_t total_;
  int connections_;
  std::unique_ptr<PieceAllocator> allocator_;
  std::map<PieceId, Line> lines_;
  std::string last_;
};

TEST(PieceAllocatorTest, RandomSchedulesKeepEveryPromiseAndEndWithTheWholeFile) {
  for (std::uint32_t seed = 1; seed <= 300; ++seed) {
    // Totals run from 1 to 64 floors; seed 1 gives 7920 bytes and seed 300 gives 16,405 bytes,
    // with 1 to 8 connections.
    const std::uint64_t total = 1 + seed * 7919 % (64 * kFloor);
    Schedule schedule(seed, total, 1 + static_cast<int>(seed % 8));
    // Each schedule must reach the whole file within 20000 events.
    ASSERT_TRUE(schedule.run(20000)) << "seed " << seed << " of " << total << " bytes";
  }
}

TEST(PieceAllocatorTest, TheFirstAnswerIsSharedOutEvenlyAndFreeConnectionsHalveTheLargestRest) {
  const std::uint64_t total = 64 * kFloor;
  PieceAllocator allocator(std::nullopt, {}, kFloor, kFloor);
  const PieceAsk first = allocator.single();
  EXPECT_FALSE(first.last) << "the length is not known yet";
  allocator.learnTotal(total);
  allocator.take(first.id, 4 * kFloor);
  // 60 floors remain after the first 4; four shares of 15 leave the first piece ending at 19 and
  // the others at 34, 49 and 64.
  allocator.shareOut(4);
  std::vector<PieceAsk> asks;
  for (int i = 0; i < 3; ++i) asks.push_back(allocator.next(false).value());
  for (const PieceAsk& ask : asks) EXPECT_EQ(*ask.last + 1 - ask.first, 15 * kFloor) << ask.first;
  EXPECT_EQ(allocator.piece(first.id)->end, 19 * kFloor);
  // The first piece ends; the free connection takes the later half of the largest rest.
  allocator.take(first.id, 15 * kFloor);
  allocator.release(first.id);
  // This leaves asks[0] and asks[1] with 15 floors each and asks[2] with 12; the first 15-floor
  // rest is halved.
  allocator.take(asks[2].id, 3 * kFloor);
  const auto stolen = allocator.next(false);
  ASSERT_TRUE(stolen);
  // 19 floors plus half of 15 is 26.5 floors.
  EXPECT_EQ(stolen->first, 19 * kFloor + 15 * kFloor / 2);
  EXPECT_EQ(allocator.piece(asks[0].id)->end, stolen->first) << "the piece stops where the new one starts";
}

TEST(PieceAllocatorTest, ATailTooShortToSplitIsRacedAndTheLoserStops) {
  PieceAllocator allocator(8 * kFloor, {}, kFloor, 1);
  allocator.shareOut(1);
  const auto slow = allocator.next(true);
  // Only one floor is left, too little to split, so the next ask races it.
  allocator.take(slow->id, 7 * kFloor);
  const auto racer = allocator.next(true);
  ASSERT_TRUE(racer);
  EXPECT_EQ(racer->first, 7 * kFloor);
  EXPECT_EQ(*racer->last, 8 * kFloor - 1);
  EXPECT_FALSE(allocator.next(true)) << "one race per tail";
  // The racer brings the last floor first, so it wins and the slow piece is its loser.
  const auto won = allocator.take(racer->id, kFloor);
  EXPECT_TRUE(won.reachedEnd);
  EXPECT_EQ(won.loser, slow->id);
  EXPECT_TRUE(allocator.complete());
}

// A cut throws away what its server has on the way past it: a piece its connection brings
// soon anyway is left to finish.
TEST(PieceAllocatorTest, APieceItsConnectionBringsSoonIsNeitherHalvedNorRaced) {
  PieceAllocator allocator(64 * kFloor, {}, kFloor, 1);
  allocator.shareOut(1);
  const auto running = allocator.next(true);
  ASSERT_TRUE(running);
  allocator.take(running->id, 32 * kFloor);
  // At this pace the remaining 32 floors count as coming soon, so nothing is cut off.
  allocator.paced(running->id, 32 * kFloor);
  EXPECT_FALSE(allocator.next(true)) << "32 floors left, all of them soon";
  allocator.paced(running->id, 8 * kFloor);
  const auto half = allocator.next(true);
  ASSERT_TRUE(half);
  // At 8 floors the rest is halved: 32 plus half of the 32 left gives 48.
  EXPECT_EQ(half->first, 48 * kFloor);
}

TEST(PieceAllocatorTest, ARefusedSplitGoesBackToThePieceWhoseRequestStillCoversIt) {
  PieceAllocator allocator(16 * kFloor, {}, kFloor, 1);
  allocator.shareOut(1);
  const auto whole = allocator.next(false);
  const auto half = allocator.next(false);
  ASSERT_TRUE(half);
  // The split is released before its answer; the whole piece's request still reaches to 16 floors,
  // so the piece takes the bytes back and nothing becomes free.
  allocator.release(half->id);
  EXPECT_EQ(allocator.piece(whole->id)->end, 16 * kFloor);
  EXPECT_TRUE(allocator.free().empty());
}

TEST(PieceAllocatorTest, AResumeAsksOnlyForTheGapsInEvenShares) {
  StretchMap held;
  held.add({0, 4 * kFloor});
  held.add({10 * kFloor, 12 * kFloor});
  PieceAllocator allocator(16 * kFloor, held, kFloor, 1);
  // The gaps are 4 to 10 and 12 to 16 floors, 10 floors in all; two shares of 5 split the first
  // gap at 9, and its last floor becomes a piece of its own.
  allocator.shareOut(2);
  std::vector<std::pair<std::uint64_t, std::uint64_t>> asked;
  for (int i = 0; i < 3; ++i) {
    const auto ask = allocator.next(false);
    ASSERT_TRUE(ask);
    asked.emplace_back(ask->first / kFloor, (*ask->last + 1) / kFloor);
  }
  const std::vector<std::pair<std::uint64_t, std::uint64_t>> expected = {{4, 9}, {9, 10}, {12, 16}};
  EXPECT_EQ(asked, expected);
}

}  // namespace
}  // namespace vantrel
