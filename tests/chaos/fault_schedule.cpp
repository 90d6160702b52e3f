/*
 * Turns one seed into a repeatable campaign. The constructor draws from the mixed seed the file
 * sizes, the share of recovering requests that meet a fault, whether lies are allowed and where an
 * outage starts. next() draws each request's plan from its own generator, built from the seed and
 * the index. Only the count of consecutive failures carries from call to call, so next must be
 * called once per request, in order.
 */
#include "tests/chaos/fault_schedule.h"

#include <random>

#include "tests/download/file_server.h"

namespace vantrel::testing {
namespace {

constexpr int kVersions = 4;

struct Weighted {
  Fault fault;
  int weight;
};

// Faults while the server recovers: the answers that complete a try, then those that end it.
constexpr Weighted kRecovering[] = {
    {Fault::RangeIgnored, 5}, {Fault::Trickle, 4},      {Fault::ExtraBytes, 4},      {Fault::Chunked, 4},
    {Fault::Reset, 12},       {Fault::Status500, 3},    {Fault::Status503, 3},       {Fault::Status429, 3},
    {Fault::Status408, 3},    {Fault::NotHttp, 4},      {Fault::StallBeforeHead, 2}, {Fault::StallInBody, 3},
    {Fault::ChunkedCut, 6},   {Fault::ChangeMidway, 5},
};
constexpr Weighted kLies[] = {
    {Fault::RangeLie, 3},
    {Fault::TotalLie, 3},
    {Fault::ChangedIgnoringIfRange, 3},
    {Fault::UnannouncedExtra, 3},
};
// An outage: answers that bring no byte of the file.
constexpr Weighted kOutage[] = {
    {Fault::Status500, 3}, {Fault::Status503, 3}, {Fault::Status429, 2}, {Fault::Status408, 2},
    {Fault::NotHttp, 3},   {Fault::Reset, 3},     {Fault::StallBeforeHead, 1},
};

// Lies count as failing too, so they add to the run that maxConsecutive bounds.
bool FailsTheTry(Fault fault) {
  switch (fault) {
    case Fault::None:
    case Fault::RangeIgnored:
    case Fault::Trickle:
    case Fault::ExtraBytes:
    case Fault::Chunked:
      return false;
    default:
      return true;
  }
}

// Walks the cumulative weights. In kOutage (total 17), a pick of 7 passes Status500 (3) and
// Status503 (3), leaving 1, which is under Status429's weight of 2.
template <std::size_t N>
Fault Draw(std::mt19937_64& random, const Weighted (&table)[N]) {
  int total = 0;
  for (const Weighted& entry : table) total += entry.weight;
  int pick = static_cast<int>(random() % static_cast<std::uint64_t>(total));
  for (const Weighted& entry : table) {
    if (pick < entry.weight) return entry.fault;
    pick -= entry.weight;
  }
  return Fault::None;
}

double Uniform(std::mt19937_64& random) {
  return std::uniform_real_distribution<double>(0.0, 1.0)(random);
}

}  // namespace

std::uint64_t MixSeed(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15ULL;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
  return x ^ (x >> 31);
}

FaultSchedule::FaultSchedule(std::uint64_t seed, int maxConsecutive, bool largeFiles)
    : seed_(seed), maxConsecutive_(maxConsecutive) {
  std::mt19937_64 random(MixSeed(seed));
  // Mostly files of some hundred kilobytes (or megabytes); now and then a tiny one, where
  // every cut falls near an end.
  const bool tiny = random() % 10 == 0;
  const std::uint64_t draw = random();
  const std::uint64_t base = tiny         ? 1 + draw % 4096
                             : largeFiles ? (1 << 20) + draw % (5 << 20)
                                          : (64 << 10) + draw % (1400 << 10);
  // For a base of 1000, a replaced version of another length gets 900 + r % 201 bytes, so 900 to
  // 1100; base - base / 10 cannot underflow, and a one-byte base stays one byte.
  for (int version = 0; version < kVersions; ++version) {
    // A replaced file keeps its length half the time.
    sizes_.push_back(version == 0 || random() % 2 ? base : base - base / 10 + random() % (base / 5 + 1));
  }
  // Between 0.3 and 0.7 of recovering requests meet a fault.
  faultShare_ = 0.3 + 0.4 * Uniform(random);
  lies_ = random() % 4 == 0;
  // An outage starts at one of requests 0 to 6; at 0, no request is ever answered well.
  if (random() % 8 == 0) outageFrom_ = static_cast<int>(random() % 7);
}

std::vector<std::string> FaultSchedule::versions() const {
  std::vector<std::string> versions;
  for (std::size_t version = 0; version < sizes_.size(); ++version) {
    versions.push_back(GeneratedContent(sizes_[version], static_cast<char>(version * 0x35)));
  }
  return versions;
}

Plan FaultSchedule::next(int index) {
  // Each request gets its own stream, the same in every run for that seed and index.
  std::mt19937_64 random(MixSeed(seed_ ^ MixSeed(static_cast<std::uint64_t>(index) + 1)));
  Plan plan;
  plan.at = Uniform(random);
  plan.noise = random();
  // Outage plans neither read nor reset consecutive_.
  if (outageFrom_ && index >= *outageFrom_) {
    plan.fault = Draw(random, kOutage);
    if (plan.fault == Fault::Reset) plan.at = 0;  // before any byte
    if (plan.fault == Fault::Status429 || plan.fault == Fault::Status503) plan.retryAfter = 0;
    return plan;
  }
  // After maxConsecutive failing plans, this one is careful and the count restarts; the
  // short-circuit then skips the Uniform draw.
  if (consecutive_ >= maxConsecutive_ || Uniform(random) >= faultShare_) {
    consecutive_ = 0;
    return plan;
  }
  // With lies allowed, a faulted request draws from kLies one time in four.
  plan.fault = lies_ && random() % 4 == 0 ? Draw(random, kLies) : Draw(random, kRecovering);
  // A chunked body cut after its last byte: everything came but the end.
  if (plan.fault == Fault::ChunkedCut && random() % 6 == 0) plan.at = 1;
  if (plan.fault == Fault::Status429) plan.retryAfter = random() % 5 == 0 ? 1 : 0;
  // Gives -1 (no Retry-After), 0 or 1 second.
  if (plan.fault == Fault::Status503) plan.retryAfter = static_cast<int>(random() % 3) - 1;
  consecutive_ = FailsTheTry(plan.fault) ? consecutive_ + 1 : 0;
  return plan;
}

std::string FaultSchedule::describe() const {
  std::string text = "seed " + std::to_string(seed_) + ": sizes";
  for (const std::uint64_t size : sizes_) text += " " + std::to_string(size);
  text += ", fault share " + std::to_string(faultShare_);
  if (lies_) text += ", lies";
  if (outageFrom_) text += ", outage from request " + std::to_string(*outageFrom_);
  return text;
}

}  // namespace vantrel::testing
