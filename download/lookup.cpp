/*
 * Runs the first request for an address on the engine's loop and reports to the owner under id_
 * through context_.answer. onBody and onDone push the head once and buffer the body, then either
 * set retryAt_ for another try or keep the end in ended_. tick and nextWake drive the retry time
 * and the stall clock. After the Head answer the owner calls readPage, which ends in a Page
 * answer, or handOver, which moves the connection, body and ended_ into an EarlyTransfer.
 */
#include "download/lookup.h"

#include "download/request_tries.h"
#include "download/transfer_failure.h"

namespace vantrel {

Lookup::Lookup(EngineContext& context, LookupId id, Text url)
    : context_(context), id_(id), url_(std::move(url)) {}

Lookup::~Lookup() {
  // Only a connection still registered in the loop is taken out of it; after handOver connection_
  // is empty.
  if (connection_ && inLoop_) context_.disconnect(*connection_);
}

void Lookup::start() {
  retryAt_.reset();
  connection_ = context_.connect(FirstRequest(url_, context_.options(), plain_), this, false);
  if (!connection_) {
    failed({DownloadCode::SetupFailed, ""}, {});
    return;
  }
  inLoop_ = true;
}

bool Lookup::pushHead(Connection& connection) {
  const ResponseHead& head = connection.head();
  // When the server refuses the ranged first request, the lookup switches to plain requests. The
  // write then returns 0 to abort, and onDone restarts the request at once.
  if (!plain_ && RefusesFirstRange(connection)) {
    plain_ = true;
    connection.endWith({DownloadCode::Cancelled, ""});
    return false;
  }
  // A busy status is never pushed as a head. Its failure reaches failed through onDone, and failed
  // may schedule another try.
  if (const DownloadResult busy = StatusFailure(head.status); busy.code == DownloadCode::ServerBusy) {
    connection.endWith(busy);
    return false;
  }
  headPushed_ = true;
  context_.answer(id_, {LookupAnswer::Stage::Head, head, {}, {}});
  return true;
}

std::size_t Lookup::onBody(Connection& connection, const char* data, std::size_t size) {
  if (!headPushed_ && !pushHead(connection)) return 0;
  if (page_) {
    const std::size_t cap = context_.options().pageCap;
    // With a cap of 100 and 90 bytes held, a 20-byte chunk keeps 10 and ends the connection. A
    // chunk that exactly fills the cap is still accepted.
    const std::size_t room = cap - std::min(cap, body_.size());
    body_.append(data, std::min(room, size));
    if (size > room) {
      // Enough of the page is in.
      connection.endWith({});
      return 0;
    }
    return size;
  }
  // Enough ahead: the bytes come again once the owner has decided.
  if (PastEarlyCap(body_.size(), size, context_.options())) return CURL_WRITEFUNC_PAUSE;
  body_.append(data, size);
  return size;
}

void Lookup::onDone(Connection& connection, CURLcode code) {
  inLoop_ = false;
  // A response without a body never reaches onBody, so its head is pushed here.
  if (!headPushed_ && CaptureHeadOfEmptyBody(connection, code)) pushHead(connection);
  const DownloadResult result = connection.result(code);
  if (!headPushed_ && plain_ && connection.request().first) {
    // An empty file: asked for again at once, without a range.
    retryAt_ = Clock::now();
    return;
  }
  if (!headPushed_) {
    failed(result, connection.headIn() ? connection.head() : ResponseHead{});
    return;
  }
  if (page_) {
    over_ = true;
    context_.answer(id_, {LookupAnswer::Stage::Page, connection.head(), std::move(body_), {}});
    connection_.reset();
    return;
  }
  // Kept for readPage or handOver, because the transfer ended while the owner had not decided yet.
  ended_ = code;
}

void Lookup::failed(const DownloadResult& result, const ResponseHead& head) {
  const RetryOptions& options = context_.options().retry;
  if (IsWorthRetrying(result.code)) {
    if (const auto wait = tries_.failed(options, head)) {
      retryAt_ = Clock::now() + *wait;
      return;
    }
  }
  over_ = true;
  context_.answer(id_, {LookupAnswer::Stage::Failed, head, {}, result});
}

void Lookup::readPage() {
  if (!canHandOver()) return;
  page_ = true;
  // Bytes held under the early cap may exceed pageCap. The surplus is dropped, and the transfer
  // counts as ended with success.
  if (body_.size() > context_.options().pageCap) {
    body_.resize(context_.options().pageCap);
    if (inLoop_) context_.disconnect(*connection_);
    inLoop_ = false;
    ended_ = CURLE_OK;
  }
  if (ended_) {
    over_ = true;
    context_.answer(id_, {LookupAnswer::Stage::Page, connection_->head(), std::move(body_), {}});
    connection_.reset();
    return;
  }
  // The owner's deciding time is not counted as a stall. Unpausing makes the paused chunk arrive
  // again, this time through the page branch of onBody.
  connection_->stallClock().restart(Clock::now());
  connection_->unpause();
}

EarlyTransfer Lookup::handOver() {
  over_ = true;
  inLoop_ = false;
  return {std::move(connection_), std::move(body_), ended_};
}

void Lookup::tick(Clock::time_point now) {
  if (retryAt_ && now >= *retryAt_) {
    start();
    return;
  }
  // Before the head the stall rule holds; after it, the owner's time is not the server's
  // until a decision lets the body come again.
  const bool waitsForOwner = headPushed_ && !page_;
  // A stall ends the lookup through onDone, the same retry-or-answer path that a finished transfer
  // takes.
  if (connection_ && inLoop_ && !waitsForOwner && EndIfStalled(*connection_, now, std::to_string(body_.size()))) {
    context_.disconnect(*connection_);
    inLoop_ = false;
    onDone(*connection_, CURLE_OK);
  }
}

Lookup::Clock::time_point Lookup::nextWake(Clock::time_point now) const {
  if (retryAt_) return *retryAt_;
  if (connection_ && inLoop_ && !(headPushed_ && !page_)) return connection_->stallClock().deadline();
  return now + std::chrono::hours(1);
}

}  // namespace vantrel
