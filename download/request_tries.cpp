/*
 * Counts the failed tries of one request; the count starts over once bytes arrived between
 * failures. The free functions are checks the download applies to one Connection: the stall
 * deadline, the early-bytes cap, the ranged first request and its 416 refusal, and the head of an
 * answer without a body.
 */
#include "download/request_tries.h"

#include "download/resume_rules.h"

#include <algorithm>

namespace vantrel {

std::optional<std::chrono::milliseconds> RequestTries::failed(const RetryOptions& options, const ResponseHead& head) {
  // Example: with maxRetries 3, after three failures a failure that follows new bytes is retry 1
  // again.
  if (progressed_) retry_ = 0;
  progressed_ = false;
  if (++retry_ > options.maxRetries) return std::nullopt;
  return RetryWait(options, retry_, head);
}

void RequestTries::reset() {
  retry_ = 0;
  progressed_ = false;
}

bool EndIfStalled(Connection& connection, std::chrono::steady_clock::time_point now, const std::string& detail) {
  if (connection.paused() || !connection.stallClock().stalled(now)) return false;
  connection.endWith({DownloadCode::Stalled, detail});
  return true;
}

bool PastEarlyCap(std::size_t held, std::size_t size, const TransferOptions& options) {
  return held + size > options.earlyStartBytes;
}

ConnectionRequest FirstRequest(Text url, const TransferOptions& options, bool plain) {
  ConnectionRequest request{std::move(url)};
  if (!plain) {
    request.first = 0;
    // A firstAskBytes of 0 still asks for byte 0 alone.
    request.last = std::max<std::uint64_t>(1, options.firstAskBytes) - 1;
  }
  return request;
}

bool RefusesFirstRange(const Connection& connection) {
  const ConnectionRequest& request = connection.request();
  // Only a 416 to the first request's own shape counts: a closed range from 0 with no If-Range.
  return connection.head().status == 416 && request.first == 0 && request.last && request.ifRange.empty();
}

bool CaptureHeadOfEmptyBody(Connection& connection, CURLcode code) {
  if (connection.headIn() || code != CURLE_OK || connection.ending()) return false;
  connection.captureHead();
  return true;
}

}  // namespace vantrel
