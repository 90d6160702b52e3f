#include "download/answer_check.h"

#include <algorithm>
#include <string>

#include "download/download_policy.h"
#include "download/transfer_failure.h"

namespace vantrel {
namespace {

using Kind = AnswerVerdict::Kind;

bool Differ(const Text& a, const Text& b) {
  return !a.empty() && !b.empty() && a != b;
}

bool SameVersion(const ResumeRecord& record, const ResponseHead& head) {
  return !Differ(record.etag, head.etag) && !Differ(record.lastModified, head.lastModified);
}

AnswerVerdict Failed(DownloadResult reason) {
  AnswerVerdict verdict;
  verdict.kind = Kind::Fail;
  verdict.reason = std::move(reason);
  return verdict;
}

AnswerVerdict Plain() {
  AnswerVerdict verdict;
  verdict.kind = Kind::AskPlain;
  return verdict;
}

// A 416 to a range from the piece's start on names that start as the file's length.
bool HoldsAllOf(const AnswerAsk& ask, const ResponseHead& head, const AnswerHeld& held) {
  // Sent with If-Range, a range of another version would have brought the whole file.
  const auto total = ParseUnsatisfiedRange(head.contentRange);
  return held.record && ask.first && !ask.last && *ask.first == ask.at && total && *total == ask.at &&
         (!held.record->totalLength || *held.record->totalLength == *total) && SameVersion(*held.record, head);
}

// A 416 naming a length that the held bytes cannot belong to.
bool CannotContinue(const AnswerAsk& ask, const ResponseHead& head, const AnswerHeld& held) {
  const auto total = ParseUnsatisfiedRange(head.contentRange);
  // Once a run has started over, another length is a lie, not a new file.
  if (!held.record || !total || !ask.first || held.restarted) return false;
  return held.record->totalLength ? *total != *held.record->totalLength : *total < *ask.first;
}

// Whether the answer refuses the first request's range: the file is empty.
bool RefusesFirstRange(const AnswerAsk& ask, const ResponseHead& head) {
  return head.status == 416 && ask.first == 0 && ask.last && ask.ifRange.empty();
}

// The first answer of a version: a fresh record from byte `from`. `end` is the end of what
// a range answer covers; the whole file's answer covers the length.
AnswerVerdict Fresh(const ResponseHead& head, const AnswerHeld& held, std::uint64_t from,
                    std::optional<std::uint64_t> total, std::optional<std::uint64_t> end, bool ignoresRanges) {
  AnswerVerdict verdict;
  verdict.kind = Kind::Fresh;
  verdict.from = from;
  verdict.end = end;
  verdict.fresh = ResumeRecord{head.finalUrl, head.etag, head.lastModified, total, 0};
  // Bytes of another version are new, however many of the old one were held; the same
  // bytes again (a server that ignores ranges) are not.
  verdict.otherVersion = held.record && !SameVersion(*held.record, head);
  verdict.ignoresRanges = ignoresRanges;
  // A server that answered a range of this run with the whole file is not believed again,
  // whatever it says: the run would go round asking ranges and starting over. A 206 shows
  // that it serves them.
  verdict.rangesWork = total && !IfRangeValidator(head.etag, head.lastModified).empty() &&
                       (head.acceptRanges == "bytes" || head.status == 206) && !held.rangesIgnored && !ignoresRanges;
  return verdict;
}

// A 206 to the first request of a version.
AnswerVerdict FromRange(const AnswerAsk& ask, const ResponseHead& head, const AnswerHeld& held) {
  const auto range = ParseContentRange(head.contentRange);
  // A piece of the file to a request for all of it.
  if (!ask.first) return Failed({DownloadCode::WrongRange, head.contentRange});
  // The answer must name the length and be the range asked, up to the end of a shorter
  // file (some servers leave a range past the end as it was asked).
  const bool fits = ask.last && range && range->total && range->first == *ask.first && range->last < *range->total &&
                    range->last == std::min(*ask.last, *range->total - 1) &&
                    (!head.contentLength || *head.contentLength == range->last - range->first + 1);
  // Nothing of it is kept. Without a validator, the rest could be asked for only from a
  // version nobody can name. Either way the file is asked for whole instead.
  if (!fits || (range->last + 1 < *range->total && IfRangeValidator(head.etag, head.lastModified).empty())) {
    return Plain();
  }
  return Fresh(head, held, range->first, range->total, range->last + 1, false);
}

// A 206 to a range of the version held.
AnswerVerdict InRange(const AnswerAsk& ask, const ResponseHead& head, const AnswerHeld& held) {
  const ResumeRecord& record = *held.record;
  const auto range = ParseContentRange(head.contentRange);
  const std::optional<std::uint64_t> total = range && range->total ? range->total : record.totalLength;
  const std::uint64_t expectedLast = ask.last ? *ask.last : (total ? *total - 1 : 0);
  if (!ask.first || !range) return Failed({DownloadCode::WrongRange, head.contentRange});
  const bool sameVersion = SameVersion(record, head);
  const bool otherLength = record.totalLength && range->total && *record.totalLength != *range->total;
  if (sameVersion && otherLength && !held.restarted) {
    // The same version by its validator, yet another length: what is held cannot be trusted.
    AnswerVerdict verdict;
    verdict.kind = Kind::StartOver;
    verdict.reason = {DownloadCode::LengthChanged, std::to_string(*range->total)};
    return verdict;
  }
  if (!sameVersion || otherLength) return Failed({DownloadCode::FileChanged, head.etag});
  if (range->first != *ask.first || ((ask.last || total) && range->last != expectedLast) ||
      (head.contentLength && *head.contentLength != range->last - range->first + 1)) {
    return Failed({DownloadCode::WrongRange, head.contentRange});
  }
  AnswerVerdict verdict;
  verdict.kind = Kind::Write;
  verdict.from = range->first;
  verdict.end = range->last + 1;
  if (!record.totalLength && range->total) verdict.learnedTotal = range->total;
  if (!IfRangeValidator(record.etag, record.lastModified).empty() && (record.totalLength || verdict.learnedTotal)) {
    verdict.rangesWork = true;
  }
  return verdict;
}

}  // namespace

AnswerVerdict CheckAnswer(const AnswerAsk& ask, const ResponseHead& head, const AnswerHeld& held) {
  if (head.status == 416 && HoldsAllOf(ask, head, held)) {
    // Asked for the bytes from the end of the file on: every byte is held already.
    AnswerVerdict verdict;
    verdict.kind = Kind::Write;
    verdict.from = ask.at;
    verdict.endsHere = true;
    verdict.learnedTotal = ask.at;
    return verdict;
  }
  if (head.status == 416 && CannotContinue(ask, head, held)) {
    AnswerVerdict verdict;
    verdict.kind = Kind::StartOver;
    verdict.reason = {DownloadCode::LengthChanged, std::to_string(*ParseUnsatisfiedRange(head.contentRange))};
    return verdict;
  }
  // An empty file has no first byte to give: it is asked for without a range.
  if (!held.record && !held.plainFirstAsk && RefusesFirstRange(ask, head)) return Plain();
  if (head.status < 200 || head.status > 299) {
    AnswerVerdict verdict = Failed(StatusFailure(head.status));
    verdict.refused = ask.extra;
    return verdict;
  }
  // A page where the file was: the address has expired, and the page may say so in a 200
  // (or in a piece of it, to a range).
  if (held.fromPage && !IsFile(head)) return Failed({DownloadCode::NotAFile, head.contentType});
  if (head.status == 206) return held.record ? InRange(ask, head, held) : FromRange(ask, head, held);
  if (ask.first && ask.extra) {
    // The server does not serve this range: the file comes over the other connections.
    AnswerVerdict verdict = Failed({DownloadCode::WrongRange, head.contentRange});
    verdict.refused = true;
    verdict.rangesWork = false;
    verdict.ignoresRanges = true;
    return verdict;
  }
  if (ask.first) {
    // The range was ignored, or If-Range found another version: the file comes whole and
    // the partial file starts over. Without If-Range sent, the server ignores ranges.
    AnswerVerdict verdict = Fresh(head, held, 0, head.contentLength, std::nullopt, !held.record);
    verdict.dropsHeld = true;
    return verdict;
  }
  return Fresh(head, held, 0, head.contentLength, std::nullopt, false);
}

}  // namespace vantrel
