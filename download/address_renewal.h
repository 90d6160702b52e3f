#pragma once
// What a download does when its file address stops serving the file (a refusal such as
// 403 or 410, a web page instead of the file, a host that no longer answers): it reads the
// file's page again over the engine's loop, with the shared cookies, and cuts the file
// address out of the page's script line as 普通下载 does. Renewals in a row that bring no
// new byte are limited, so that a page whose address never works ends the download with
// the page's reason. Used on the engine's thread only.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "download/connection.h"
#include "download/download_result.h"
#include "download/engine_context.h"
#include "text/text.h"

namespace vantrel {

// A renewal's end: the address the page names now, or why there is none.
struct RenewedAddress {
  Text address;  // empty when the renewal failed
  DownloadResult failure;
};

class AddressRenewal : public ConnectionOwner {
 public:
  using Clock = std::chrono::steady_clock;
  using Done = std::function<void(const RenewedAddress&)>;

  // Renewals in a row without a new byte; the next one gives up.
  static constexpr int kMostInARow = 3;

  explicit AddressRenewal(EngineContext& context) : context_(context) {}
  ~AddressRenewal() override;
  AddressRenewal(const AddressRenewal&) = delete;
  AddressRenewal& operator=(const AddressRenewal&) = delete;

  // The file page the address came from; without one nothing is renewed.
  void setPage(Text page) { page_ = std::move(page); }
  bool hasPage() const { return !page_.empty(); }
  // A new run of the download: the renewals in a row count afresh.
  void newRun() {
    inARow_ = 0;
    lastFailure_.reset();
  }
  // Whether a try that ended so asks for a new address rather than another try of the old one.
  bool calledFor(const DownloadResult& result) const;

  // Reads the page; `done` follows on the loop. False, with nothing started, once
  // kMostInARow renewals brought no byte beyond `held`.
  bool start(std::uint64_t held, Done done);
  bool running() const { return connection_ != nullptr; }
  // Ends a read under way; `done` is not called.
  void stop();
  // Why the download gives up once no renewal is left, after a try ended with `result`.
  DownloadResult giveUpReason(const DownloadResult& result) const;

  // The page read's stall rule.
  void tick(Clock::time_point now);
  Clock::time_point nextWake(Clock::time_point now) const;

  std::size_t onBody(Connection& connection, const char* data, std::size_t size) override;
  void onDone(Connection& connection, CURLcode code) override;

 private:
  void finish(const RenewedAddress& renewed);

  EngineContext& context_;
  Text page_;
  std::unique_ptr<Connection> connection_;
  Bytes body_;
  Done done_;
  int inARow_ = 0;
  std::uint64_t heldAtLast_ = 0;
  std::optional<DownloadResult> lastFailure_;
};

}  // namespace vantrel
