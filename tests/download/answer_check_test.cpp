// The answer check alone: each rule, and each lie the chaos server tells, as a row of a
// table; then random answers to random requests, none of which may splice two versions
// into one file or write a byte where none was asked for.
#include "download/answer_check.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>

namespace vantrel {
namespace {

using Kind = AnswerVerdict::Kind;

// The two entity tags of the table. v0 is the version that Holding keeps.
const Text kV0 = "\"v0\"";
const Text kV1 = "\"v1\"";

// A ranged ask from first to last, where no last means to the end of the file. It sends ifRange as
// its If-Range validator, v0 unless another is given.
AnswerAsk Range(std::uint64_t first, std::optional<std::uint64_t> last, Text ifRange = kV0) {
  return {first, last, std::move(ifRange), first, false};
}
// The first request of a file: its first hundred bytes, no If-Range.
AnswerAsk FirstAsk() {
  return Range(0, 99, "");
}
// An ask with no range at all, for the whole file.
AnswerAsk Plain() {
  return {};
}
AnswerAsk Extra(AnswerAsk ask) {
  ask.extra = true;
  return ask;
}

// An answer from a server that advertises byte ranges, tagged v0 unless told otherwise. It has no
// Content-Length unless one is given.
ResponseHead Head(long status, Text contentRange = "", Text etag = kV0, std::optional<std::uint64_t> length = {}) {
  ResponseHead head;
  head.status = status;
  head.finalUrl = "http://127.0.0.1/file";
  head.contentType = "application/octet-stream";
  head.contentRange = std::move(contentRange);
  head.etag = std::move(etag);
  head.contentLength = length;
  head.acceptRanges = "bytes";
  return head;
}
// Applies a one-off change to a copy, for a row that differs from Head in one field.
ResponseHead With(ResponseHead head, void (*change)(ResponseHead&)) {
  change(head);
  return head;
}

AnswerHeld Nothing() {
  return {};
}
// Bytes of version "v0" of a 1000-byte file.
AnswerHeld Holding(std::optional<std::uint64_t> total = 1000, Text etag = kV0) {
  AnswerHeld held;
  held.record = ResumeRecord{"http://127.0.0.1/file", std::move(etag), "", total, 100};
  return held;
}
// Marks a run that has already started over once. In the rows, a second length change then fails
// instead of starting over again.
AnswerHeld Restarted(AnswerHeld held) {
  held.restarted = true;
  return held;
}

// Only the fields that fit the kind are compared. For example, {Kind::Fresh, {}, "", 0, 100, 1000,
// false, true} reads as fresh bytes from 0 up to end 100 (Content-Range 0-99, end exclusive), a
// total of 1000, the held bytes kept, and ranges working.
struct Expected {
  Kind kind;
  DownloadCode reason = DownloadCode::Saved;  // StartOver, Fail
  std::string detail = "";                    // of the reason, when it matters
  std::uint64_t from = 0;                     // Write, Fresh
  std::optional<std::uint64_t> end = {};      // Write, Fresh
  std::optional<std::uint64_t> total = {};    // Fresh: the record's; Write: the length learned
  bool dropsHeld = false;
  // Left empty, it is not compared.
  std::optional<bool> rangesWork = {};
  bool refused = false;
};

struct Row {
  const char* name;
  AnswerAsk ask;
  ResponseHead head;
  AnswerHeld held;
  Expected expected;
};

TEST(AnswerCheckTest, EachRuleAndEachLieOfTheChaosServer) {
  const Row rows[] = {
      // The first request of a version.
      {"206 to the first request, as asked", FirstAsk(), Head(206, "bytes 0-99/1000", kV0, 100), Nothing(),
       {Kind::Fresh, {}, "", 0, 100, 1000, false, true}},
      {"206 to the first request from a shorter file, up to its end", FirstAsk(), Head(206, "bytes 0-49/50"), Nothing(),
       {Kind::Fresh, {}, "", 0, 50, 50, false, true}},
      {"206 of the whole file without a validator", FirstAsk(), Head(206, "bytes 0-49/50", ""), Nothing(),
       {Kind::Fresh, {}, "", 0, 50, 50, false, false}},
      {"RangeLie: 206 naming other bytes than the first asked", FirstAsk(), Head(206, "bytes 10-109/1000"), Nothing(),
       {Kind::AskPlain}},
      {"206 past the end of a shorter file", FirstAsk(), Head(206, "bytes 0-99/50"), Nothing(), {Kind::AskPlain}},
      {"206 without the file's length", FirstAsk(), Head(206, "bytes 0-99/*"), Nothing(), {Kind::AskPlain}},
      {"206 whose length is not its range's", FirstAsk(), Head(206, "bytes 0-99/1000", kV0, 101), Nothing(),
       {Kind::AskPlain}},
      {"206 of part of a file no validator names", FirstAsk(), Head(206, "bytes 0-99/1000", ""), Nothing(),
       {Kind::AskPlain}},
      {"RangeLie: 206 to a request for the whole file", Plain(), Head(206, "bytes 0-99/1000"), Nothing(),
       {Kind::Fail, DownloadCode::WrongRange}},
      {"416 to the first range: an empty file", FirstAsk(), Head(416, "bytes */0"), Nothing(), {Kind::AskPlain}},
      {"416 to the first range with If-Range is no empty file", Range(0, 99), Head(416, "bytes */0"), Nothing(),
       {Kind::Fail, DownloadCode::HttpStatus, "416"}},
      {"RangeIgnored: 200 to the first range", FirstAsk(), Head(200, "", kV0, 1000), Nothing(),
       {Kind::Fresh, {}, "", 0, {}, 1000, true, false}},
      {"200 to the whole file, ranges served", Plain(), Head(200, "", kV0, 1000), Nothing(),
       {Kind::Fresh, {}, "", 0, {}, 1000, false, true}},
      {"200 without a length", Plain(), Head(200), Nothing(), {Kind::Fresh, {}, "", 0, {}, {}, false, false}},
      {"200 without Accept-Ranges", Plain(), With(Head(200, "", kV0, 1000), [](ResponseHead& h) { h.acceptRanges = ""; }),
       Nothing(), {Kind::Fresh, {}, "", 0, {}, 1000, false, false}},
      {"200 after a range of this run came whole", Plain(), Head(200, "", kV0, 1000),
       [] {
         // A range earlier in this run came back whole, so even a 200 with Accept-Ranges is not
         // taken to mean that ranges work.
         AnswerHeld held;
         held.rangesIgnored = true;
         return held;
       }(),
       {Kind::Fresh, {}, "", 0, {}, 1000, false, false}},
      {"404", FirstAsk(), Head(404), Nothing(), {Kind::Fail, DownloadCode::HttpStatus, "404"}},
      {"503 to an extra connection", Extra(Range(500, 999)), Head(503), Holding(),
       {Kind::Fail, DownloadCode::ServerBusy, "503", 0, {}, {}, false, {}, true}},
      {"a page where the file of a file page was", FirstAsk(),
       With(Head(200, "", "", 300), [](ResponseHead& h) { h.contentType = "text/html; charset=utf-8"; }),
       [] {
         // The address came from a file page, so an HTML answer is refused, and its content type
         // is the detail of the reason.
         AnswerHeld held;
         held.fromPage = true;
         return held;
       }(),
       {Kind::Fail, DownloadCode::NotAFile, "text/html; charset=utf-8"}},
      // A range of the version held.
      {"206 as asked", Range(500, 999), Head(206, "bytes 500-999/1000", kV0, 500), Holding(),
       {Kind::Write, {}, "", 500, 1000, {}, false, true}},
      {"UnannouncedExtra: 206 without a length ends where it was asked", Range(500, 699),
       Head(206, "bytes 500-699/1000"), Holding(), {Kind::Write, {}, "", 500, 700, {}, false, true}},
      {"206 to an open range names the length the record lacks", Range(500, {}), Head(206, "bytes 500-999/1000"),
       Holding(std::nullopt), {Kind::Write, {}, "", 500, 1000, 1000, false, true}},
      {"RangeLie: Content-Range starts elsewhere", Range(500, 999), Head(206, "bytes 400-999/1000"), Holding(),
       {Kind::Fail, DownloadCode::WrongRange, "bytes 400-999/1000"}},
      {"RangeLie: Content-Range ends elsewhere", Range(500, 999), Head(206, "bytes 500-899/1000"), Holding(),
       {Kind::Fail, DownloadCode::WrongRange}},
      {"RangeLie: an open range ends before the file does", Range(500, {}), Head(206, "bytes 500-899/1000"), Holding(),
       {Kind::Fail, DownloadCode::WrongRange}},
      {"206 whose length is not its range's", Range(500, 999), Head(206, "bytes 500-999/1000", kV0, 600), Holding(),
       {Kind::Fail, DownloadCode::WrongRange}},
      {"206 without Content-Range", Range(500, 999), Head(206), Holding(), {Kind::Fail, DownloadCode::WrongRange}},
      {"ChangedIgnoringIfRange: a range of another version", Range(500, 999), Head(206, "bytes 500-999/1000", kV1),
       Holding(), {Kind::Fail, DownloadCode::FileChanged, kV1}},
      {"ChangedIgnoringIfRange: another Last-Modified", Range(500, 999),
       With(Head(206, "bytes 500-999/1000", ""), [](ResponseHead& h) { h.lastModified = "Tue"; }),
       [] {
         // The record has no etag, so the two versions are told apart by Last-Modified alone:
         // "Mon" held against "Tue" answered.
         AnswerHeld held = Holding(1000, "");
         held.record->lastModified = "Mon";
         return held;
       }(),
       {Kind::Fail, DownloadCode::FileChanged}},
      {"TotalLie: the same version with another length", Range(500, 999), Head(206, "bytes 500-999/2000"), Holding(),
       {Kind::StartOver, DownloadCode::LengthChanged, "2000"}},
      {"TotalLie once the run has started over", Range(500, 999), Head(206, "bytes 500-999/2000"),
       Restarted(Holding()), {Kind::Fail, DownloadCode::FileChanged}},
      {"If-Range found another version: the file comes whole", Range(500, 999), Head(200, "", kV1, 1200), Holding(),
       {Kind::Fresh, {}, "", 0, {}, 1200, true, true}},
      {"RangeIgnored: 200 to an extra connection's range", Extra(Range(500, 999)), Head(200, "", kV0, 1000), Holding(),
       {Kind::Fail, DownloadCode::WrongRange, "", 0, {}, {}, false, false, true}},
      {"416 from the end of the held bytes: all of it is held", Range(1000, {}), Head(416, "bytes */1000"), Holding(),
       {Kind::Write, {}, "", 1000, {}, 1000}},
      {"416 from the held end, of another version", Range(1000, {}), Head(416, "bytes */1000", kV1), Holding(),
       {Kind::Fail, DownloadCode::HttpStatus, "416"}},
      {"416 naming another length", Range(500, 999), Head(416, "bytes */800"), Holding(),
       {Kind::StartOver, DownloadCode::LengthChanged, "800"}},
      {"416 naming another length once the run has started over", Range(500, 999), Head(416, "bytes */800"),
       Restarted(Holding()), {Kind::Fail, DownloadCode::HttpStatus, "416"}},
      {"416 naming a length shorter than the held bytes", Range(500, {}), Head(416, "bytes */400"),
       Holding(std::nullopt), {Kind::StartOver, DownloadCode::LengthChanged, "400"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const AnswerVerdict verdict = CheckAnswer(row.ask, row.head, row.held);
    const Expected& expected = row.expected;
    // ASSERT stops the whole test at the first row whose kind is wrong, and the scoped trace names
    // that row. The checks below only make sense for the right kind.
    ASSERT_EQ(verdict.kind, expected.kind);
    EXPECT_EQ(verdict.refused, expected.refused);
    if (expected.rangesWork) {
      EXPECT_EQ(verdict.rangesWork, expected.rangesWork);
    }
    switch (expected.kind) {
      case Kind::StartOver:
      case Kind::Fail:
        EXPECT_EQ(verdict.reason.code, expected.reason);
        // The detail is compared only when the row gives one, for example the status "416" or the
        // new length "2000".
        if (!expected.detail.empty()) {
          EXPECT_EQ(verdict.reason.detail, expected.detail);
        }
        break;
      case Kind::Write:
        EXPECT_EQ(verdict.from, expected.from);
        EXPECT_EQ(verdict.end, expected.end);
        EXPECT_EQ(verdict.learnedTotal, expected.total);
        EXPECT_EQ(verdict.endsHere, !expected.end.has_value());
        break;
      case Kind::Fresh:
        EXPECT_EQ(verdict.from, expected.from);
        EXPECT_EQ(verdict.end, expected.end);
        EXPECT_EQ(verdict.fresh.totalLength, expected.total);
        // A fresh record takes the answer's validator and starts with no bytes confirmed.
        EXPECT_EQ(verdict.fresh.etag, row.head.etag);
        EXPECT_EQ(verdict.fresh.confirmed, 0u);
        EXPECT_EQ(verdict.dropsHeld, expected.dropsHeld);
        break;
      case Kind::AskPlain:
        break;
    }
  }
}

TEST(AnswerCheckTest, AVersionChangeIsNewBytesAndARangeIgnoredIsNotBelievedAgain) {
  // The same bytes again from a server that ignores ranges are not new; another version's are.
  const AnswerVerdict same = CheckAnswer(Range(500, 999), Head(200, "", kV0, 1000), Holding());
  const AnswerVerdict other = CheckAnswer(Range(500, 999), Head(200, "", kV1, 1000), Holding());
  EXPECT_FALSE(same.otherVersion);
  EXPECT_TRUE(other.otherVersion);
  // Without If-Range sent, a range that came whole says the server ignores ranges.
  const AnswerVerdict ignored = CheckAnswer(FirstAsk(), Head(200, "", kV0, 1000), Nothing());
  EXPECT_TRUE(ignored.ignoresRanges);
  EXPECT_FALSE(same.ignoresRanges);
  EXPECT_EQ(ignored.rangesWork, false);
}

// Random requests and answers, drawn from values near the edges that matter.
struct Draw {
  std::mt19937_64 random;

  template <typename T>
  T pick(std::initializer_list<T> values) {
    // A repeated value weighs more: among {200, 206, 206, 206, 416, 503, 404}, 206 is drawn about
    // three times in seven.
    return values.begin()[random() % values.size()];
  }
  bool coin() { return random() % 2 == 0; }

  // std::nullopt stands for an unknown length, written "*" in a Content-Range.
  std::optional<std::uint64_t> length() { return pick<std::optional<std::uint64_t>>({std::nullopt, 0, 50, 1000, 2000}); }
  std::uint64_t offset() { return pick<std::uint64_t>({0, 1, 99, 100, 500, 999, 1000, 1999}); }
  Text validator() { return pick<Text>({"", kV0, kV1}); }

  AnswerAsk ask() {
    AnswerAsk ask;
    if (coin()) {
      ask.first = offset();
      if (coin()) ask.last = *ask.first + pick<std::uint64_t>({0, 49, 99, 499, 999});
    }
    ask.ifRange = validator();
    // When the ask has a range, its at is its first byte two times in three; otherwise at is any
    // drawn offset.
    ask.at = ask.first && pick({true, true, false}) ? *ask.first : offset();
    ask.extra = coin();
    return ask;
  }
  ResponseHead head(const AnswerAsk& ask) {
    ResponseHead head;
    head.status = pick<long>({200, 206, 206, 206, 416, 503, 404});
    // Half the time the answer starts at the asked byte; otherwise it starts at any drawn offset,
    // so lies get drawn too.
    const std::uint64_t first = ask.first && coin() ? *ask.first : offset();
    const std::uint64_t last = first + pick<std::uint64_t>({0, 49, 99, 499, 999});
    const auto total = length();
    const std::string totalText = total ? std::to_string(*total) : "*";
    switch (random() % 4) {
      case 0:
        break;
      case 1:
        head.contentRange = "bytes */" + totalText;
        break;
      default:
        head.contentRange = "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + totalText;
    }
    // When a length is sent, a 206 gets the length of its own range half the time; otherwise a
    // drawn length, or 7 when the draw is empty.
    if (coin()) head.contentLength = head.status == 206 && coin() ? last - first + 1 : length().value_or(7);
    head.etag = validator();
    head.lastModified = pick<Text>({"", "Mon", "Tue"});
    head.acceptRanges = pick<Text>({"", "bytes"});
    head.contentType = pick<Text>({"", "text/html"});
    return head;
  }
  AnswerHeld held() {
    AnswerHeld held;
    if (coin()) held.record = ResumeRecord{"http://127.0.0.1/file", validator(), pick<Text>({"", "Mon"}), length(), 100};
    held.plainFirstAsk = coin();
    held.restarted = coin();
    held.rangesIgnored = coin();
    held.fromPage = coin();
    return held;
  }
};

// An empty validator is unknown and conflicts with nothing: Differ("", v1) is false, while
// Differ(v0, v1) is true.
bool Differ(const Text& a, const Text& b) {
  return !a.empty() && !b.empty() && a != b;
}

// What no verdict may do.
::testing::AssertionResult Safe(const AnswerAsk& ask, const ResponseHead& head, const AnswerHeld& held,
                                const AnswerVerdict& verdict) {
  // Each rule that fails returns a failure whose message names what was broken; ParseContentRange
  // and ParseUnsatisfiedRange read the same header.
  const auto fail = [] { return ::testing::AssertionFailure(); };
  const auto range = ParseContentRange(head.contentRange);
  const auto unsatisfied = ParseUnsatisfiedRange(head.contentRange);
  switch (verdict.kind) {
    case Kind::Write: {
      // Only into the version held: the same validators, the same length.
      if (!held.record) return fail() << "bytes written with no version held";
      const ResumeRecord& record = *held.record;
      if (Differ(record.etag, head.etag) || Differ(record.lastModified, head.lastModified)) {
        return fail() << "bytes of " << head.etag << head.lastModified << " into " << record.etag << record.lastModified;
      }
      const auto named = verdict.endsHere ? unsatisfied : (range ? range->total : std::nullopt);
      if (named && record.totalLength && *named != *record.totalLength) {
        return fail() << "a file of " << *named << " bytes into one of " << *record.totalLength;
      }
      if (verdict.learnedTotal && record.totalLength && *verdict.learnedTotal != *record.totalLength) {
        return fail() << "learned another length";
      }
      // Only where it was asked.
      if (!ask.first || verdict.from != *ask.first) return fail() << "written from " << verdict.from;
      if (verdict.endsHere) {
        if (head.status != 416 || ask.last || verdict.learnedTotal != verdict.from || !named || *named != verdict.from) {
          return fail() << "a file taken as whole at " << verdict.from;
        }
        break;
      }
      if (head.status != 206 || !verdict.end || *verdict.end <= verdict.from) return fail() << "no range to write";
      // Ends are exclusive: ask 500-699 may write up to end 700 at most.
      if (ask.last && *verdict.end > *ask.last + 1) return fail() << "written to " << *verdict.end << " past the ask";
      // The download asks only inside a file of known length; a "*" total names no end to check.
      const auto total = record.totalLength ? record.totalLength : verdict.learnedTotal;
      // The end-of-file check applies only when the ask itself lies inside the recorded length. An
      // open ask from byte 1000 of a 1000-byte file counts as inside.
      const bool askInFile =
          !record.totalLength || (ask.last ? *ask.last < *record.totalLength : *ask.first <= *record.totalLength);
      if (total && askInFile && *verdict.end > *total) return fail() << "written past the file's end";
      // The body must be exactly the bytes written: 500-999 means a Content-Length of 500.
      if (head.contentLength && *head.contentLength != *verdict.end - verdict.from) return fail() << "a body longer";
      break;
    }
    case Kind::Fresh: {
      // A fresh version replaces the record: it is named by this answer alone.
      if (verdict.fresh.etag != head.etag || verdict.fresh.lastModified != head.lastModified ||
          verdict.fresh.confirmed != 0 || !verdict.fresh.beyond.empty()) {
        return fail() << "a fresh record that is not the answer's";
      }
      if (head.status == 206) {
        // Only the first request of a version may begin it with a range, and only the range asked.
        if (held.record) return fail() << "a range begins a version over the one held";
        // A fresh range must keep within the closed range asked; an open or plain ask cannot begin
        // a version with a 206.
        if (!ask.first || !ask.last || verdict.from != *ask.first || !verdict.end || *verdict.end > *ask.last + 1) {
          return fail() << "a fresh range outside what was asked";
        }
        if (!range || !range->total || verdict.fresh.totalLength != range->total || *verdict.end > *range->total) {
          return fail() << "a fresh range past the file's end";
        }
      } else {
        // The whole file goes from byte 0; bytes held from a ranged ask go with it.
        if (head.status != 200 || verdict.from != 0 || verdict.end) return fail() << "a whole file elsewhere";
        // A whole-file answer to a ranged ask must drop the held bytes, and an extra connection
        // may never start the file over.
        if (ask.first && !verdict.dropsHeld) return fail() << "a whole file over the bytes of a range";
        if (ask.first && ask.extra) return fail() << "an extra connection begins the file again";
      }
      // otherVersion must be true exactly when a record is held and one of its validators
      // conflicts with the answer's.
      if (verdict.otherVersion != (held.record && (Differ(held.record->etag, head.etag) ||
                                                   Differ(held.record->lastModified, head.lastModified)))) {
        return fail() << "another version not told";
      }
      break;
    }
    default:
      break;
  }
  if (verdict.rangesWork == true) {
    // A range of a version is asked for with its validator in If-Range.
    const bool named = verdict.kind == Kind::Write
                           ? !IfRangeValidator(held.record->etag, held.record->lastModified).empty()
                           : !IfRangeValidator(head.etag, head.lastModified).empty();
    if (!named) return fail() << "ranges taken to work without a validator to ask them with";
  }
  return ::testing::AssertionSuccess();
}

TEST(AnswerCheckTest, NoVerdictSplicesTwoVersionsOrWritesOutsideTheAsk) {
  // A fixed seed makes every run draw the same 200000 cases, so a failure repeats.
  Draw draw{std::mt19937_64(34)};
  int written = 0;
  int fresh = 0;
  for (int i = 0; i < 200000; ++i) {
    const AnswerAsk ask = draw.ask();
    const ResponseHead head = draw.head(ask);
    const AnswerHeld held = draw.held();
    const AnswerVerdict verdict = CheckAnswer(ask, head, held);
    written += verdict.kind == Kind::Write;
    fresh += verdict.kind == Kind::Fresh;
    // The message prints every drawn input, enough to rebuild the failing case.
    ASSERT_TRUE(Safe(ask, head, held, verdict))
        << "ask " << (ask.first ? std::to_string(*ask.first) : "-") << "-" << (ask.last ? std::to_string(*ask.last) : "")
        << " at " << ask.at << " extra " << ask.extra << "; " << head.status << " [" << head.contentRange << "] "
        << head.etag << head.lastModified << " length " << head.contentLength.value_or(0) << "; held "
        << (held.record ? held.record->etag + held.record->lastModified : std::string("none")) << " restarted "
        << held.restarted;
  }
  // The draw reaches the verdicts that write.
  EXPECT_GT(written, 100);
  EXPECT_GT(fresh, 100);
}

}  // namespace
}  // namespace vantrel
