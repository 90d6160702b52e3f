#pragma once
// The tries of one request, as the lookup of an address and a download both make them: how
// many are left, the wait before the next one, and what ends a try besides an answer (the
// stall rule, the early-bytes cap, the head of an answer without a body).

#include <chrono>
#include <cstddef>
#include <optional>

#include "download/connection.h"
#include "download/response_head.h"
#include "net/transfer_options.h"

namespace vantrel {

class RequestTries {
 public:
  // New bytes of the file came: the line works again, so the tries after the next
  // failure count afresh. Told as they come, not as a total: what is held can shrink (a
  // file replaced on the server starts over) while the line keeps working.
  void brought(std::size_t bytes) { progressed_ = progressed_ || bytes > 0; }
  // A try failed in a way another try may mend. The wait before the next try (the
  // server's Retry-After when believable); absent when every try is used up.
  std::optional<std::chrono::milliseconds> failed(const RetryOptions& options, const ResponseHead& head);
  // The retry to come (1 for the first), 0 before any failure.
  int retry() const { return retry_; }
  // A new run: every try is there again.
  void reset();

 private:
  int retry_ = 0;
  bool progressed_ = false;  // bytes came since the last failure
};

// Whether `connection` is past its stall deadline at `now` (not while its owner holds it
// back); if so it is ended as Stalled, with `detail`, and the caller reports it ended.
bool EndIfStalled(Connection& connection, std::chrono::steady_clock::time_point now, const std::string& detail);

// Whether `size` more bytes would take what a transfer keeps in memory before its owner
// decides beyond the early-start cap: the transfer then waits.
bool PastEarlyCap(std::size_t held, std::size_t size, const TransferOptions& options);

// The first request of a file, before anything of it is known: its first bytes as a
// closed range (see TransferOptions::firstAskBytes), or the whole file without a range
// when `plain` (the server had no first byte to give: an empty file).
ConnectionRequest FirstRequest(Text url, const TransferOptions& options, bool plain);
// Whether the answer refuses the first request's range (416): the file is empty, and is
// asked for again without a range.
bool RefusesFirstRange(const Connection& connection);

// The head of an answer that ended without a body byte (onBody never ran): read now.
// False when the transfer ended otherwise (a failure, or its owner ended it).
bool CaptureHeadOfEmptyBody(Connection& connection, CURLcode code);

}  // namespace vantrel
