/*
 * Renews a download's file address from its file page: start opens a connection through the
 * context, onBody collects the page up to the cap, and onDone, or a stall found by tick, reaches
 * finish, which hands the result to the stored callback once. stop drops the connection and the
 * callback unheard. inARow_ and heldAtLast_ limit renewals that bring no new bytes, and
 * lastFailure_ gives the reason when the download gives up.
 */
#include "download/address_renewal.h"

#include "download/file_page.h"
#include "download/request_tries.h"
#include "download/transfer_failure.h"
#include "net/curl_setup.h"
#include "text/ascii.h"

namespace vantrel {

AddressRenewal::~AddressRenewal() {
  stop();
}

bool AddressRenewal::calledFor(const DownloadResult& result) const {
  // Without a page there is nothing to read an address from, so no failure asks for one.
  if (page_.empty()) return false;
  switch (result.code) {
    case DownloadCode::HttpStatus:
      // Only these refusals count; any other HTTP status returns false.
      return result.detail == "401" || result.detail == "403" || result.detail == "404" || result.detail == "410";
    case DownloadCode::NotAFile:
    case DownloadCode::ConnectFailed:
    case DownloadCode::TimedOut:
      return true;
    default:
      return false;
  }
}

bool AddressRenewal::start(std::uint64_t held, Done done) {
  // A read under way counts as started and keeps its first callback; the new `done` is dropped.
  if (running()) return true;
  // Any new byte resets the count: held 0, 0, 0 makes the fourth call return false, while 0, 0, 5
  // starts the third call's count at one again.
  if (held > heldAtLast_) inARow_ = 0;
  heldAtLast_ = held;
  if (inARow_ >= kMostInARow) return false;
  ++inARow_;
  done_ = std::move(done);
  body_.clear();
  // This object is the owner, so the body and the end of the read come to onBody and onDone.
  connection_ = context_.connect(ConnectionRequest{page_}, this, false);
  if (!connection_) {
    // Told on the loop's next turn would be no better: the owner hears it now.
    finish({{}, {DownloadCode::PageUnreachable, ""}});
  }
  return true;
}

void AddressRenewal::stop() {
  if (connection_) context_.disconnect(*connection_);
  connection_.reset();
  done_ = nullptr;
}

DownloadResult AddressRenewal::giveUpReason(const DownloadResult& result) const {
  // A failed page read comes first; finish clears it whenever a renewal finds an address.
  if (lastFailure_) return *lastFailure_;
  // The page named an address each time, and each one stopped serving the file.
  return {DownloadCode::AddressExpired, result.code == DownloadCode::HttpStatus ? result.detail : ""};
}

void AddressRenewal::tick(Clock::time_point now) {
  // Acts only when a read exists and EndIfStalled reports it stalled.
  if (!connection_ || !EndIfStalled(*connection_, now, "")) return;
  context_.disconnect(*connection_);
  // Goes through onDone, so a stalled read reaches finish with whatever connection.result reports.
  onDone(*connection_, CURLE_OK);
}

AddressRenewal::Clock::time_point AddressRenewal::nextWake(Clock::time_point now) const {
  // With no read under way there is nothing to wake for, so the wake is put an hour ahead.
  return connection_ ? connection_->stallClock().deadline() : now + std::chrono::hours(1);
}

std::size_t AddressRenewal::onBody(Connection& connection, const char* data, std::size_t size) {
  const std::size_t cap = context_.options().pageCap;
  // room never goes below zero: with a cap of 1000 and 900 held, a 300-byte chunk keeps 100 and
  // ends the read.
  const std::size_t room = cap - std::min(cap, body_.size());
  body_.append(data, std::min(room, size));
  if (size > room) {
    connection.endWith({});  // enough of the page is in
    return 0;
  }
  return size;
}

void AddressRenewal::onDone(Connection& connection, CURLcode code) {
  // The head is taken here if it is not in yet, so the status can still be read when no body came.
  if (!connection.headIn()) connection.captureHead();
  const long status = connection.headIn() ? connection.head().status : 0;
  const DownloadResult result = connection.result(code);
  if (!result.saved()) {
    finish({{}, {DownloadCode::PageUnreachable, ""}});
    return;
  }
  // A read that ended well but with a status outside 2xx still fails, with the status as the
  // detail.
  if (status < 200 || status > 299) {
    finish({{}, {DownloadCode::PageUnreachable, std::to_string(status)}});
    return;
  }
  const Text address(TrimAsciiSpace(CutFileAddress(TextFromBytes(std::move(body_)))));
  if (!IsWebAddress(address)) {
    finish({{}, {DownloadCode::NoAddressOnPage, ""}});
    return;
  }
  finish({address, {}});
}

void AddressRenewal::finish(const RenewedAddress& renewed) {
  if (renewed.address.empty()) {
    // Kept for giveUpReason.
    lastFailure_ = renewed.failure;
  } else {
    lastFailure_.reset();
  }
  connection_.reset();
  body_.clear();
  // Moved out before the call, so a callback that starts another renewal keeps its new done_.
  Done done = std::move(done_);
  done_ = nullptr;
  if (done) done(renewed);
}

}  // namespace vantrel
