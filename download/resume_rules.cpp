/*
 * Rules for continuing held bytes and for waiting between tries, plus a free-space query; the
 * functions keep no state and work only on their arguments.
 */
#include "download/resume_rules.h"

namespace vantrel {

bool CanContinue(const std::optional<ResumeRecord>& record, std::uint64_t fileSize) {
  if (!record || IfRangeValidator(record->etag, record->lastModified).empty()) return false;
  std::uint64_t end = record->confirmed;
  // The stretches are taken as ordered, so `end` is the last one's end: confirmed 100 and one
  // stretch [200, 300) against a 250-byte file give 300, and the answer is false.
  for (const Stretch& stretch : record->beyond) end = stretch.end;
  const bool anyHeld = record->confirmed > 0 || !record->beyond.empty();
  return anyHeld && end <= fileSize;
}

bool Contradicts(const ResponseHead& head, const ResumeRecord& record) {
  std::optional<std::uint64_t> length;
  if (head.status == 200) length = head.contentLength;
  if (const auto range = ParseContentRange(head.contentRange); head.status == 206 && range) length = range->total;
  return (!head.etag.empty() && head.etag != record.etag) ||
         (!head.lastModified.empty() && head.lastModified != record.lastModified) ||
         (length && record.totalLength && *length != *record.totalLength);
}

std::chrono::milliseconds RetryWait(const RetryOptions& options, int retry, const ResponseHead& head) {
  if (const auto asked = ParseRetryAfter(head.retryAfter, std::chrono::system_clock::now());
      asked && *asked <= options.longestRetryAfter) {
    return *asked;
  }
  // Retry 1 waits firstWait and retry 3 waits four times it; the factor stops at 2^20, so the int
  // shift stays in range.
  return options.firstWait * (1 << std::min(retry - 1, 20));
}

std::optional<std::uint64_t> FreeBytes(const std::filesystem::path& folder) {
  std::error_code error;
  const std::filesystem::space_info space = std::filesystem::space(folder, error);
  if (error) return std::nullopt;
  return space.available;
}

}  // namespace vantrel
