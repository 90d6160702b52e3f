#pragma once
// The first request of an address inside the engine's loop: retried like a download until
// an answer's head is in, then held (its body arriving into memory up to the early-start
// cap) until the owner decides: a page to read, a file to save, or nothing. Used on the
// engine's thread only.

#include <chrono>
#include <memory>
#include <optional>

#include "download/connection.h"
#include "download/download_engine.h"
#include "download/engine_context.h"
#include "download/file_download.h"
#include "download/request_tries.h"

namespace vantrel {

class Lookup : public ConnectionOwner {
 public:
  using Clock = std::chrono::steady_clock;

  Lookup(EngineContext& context, LookupId id, Text url);
  ~Lookup() override;
  Lookup(const Lookup&) = delete;
  Lookup& operator=(const Lookup&) = delete;

  void start();
  const Text& url() const { return url_; }
  void readPage();
  // Whether its head is in and the transfer can be handed to a download.
  bool canHandOver() const { return headPushed_ && !page_ && connection_; }
  EarlyTransfer handOver();
  // Answered for the last time (Page or Failed): the loop forgets it.
  bool over() const { return over_; }

  void tick(Clock::time_point now);
  Clock::time_point nextWake(Clock::time_point now) const;

  std::size_t onBody(Connection& connection, const char* data, std::size_t size) override;
  void onDone(Connection& connection, CURLcode code) override;

 private:
  // A head that another try may mend (5xx, 408, 429) goes no further than this.
  bool pushHead(Connection& connection);
  void failed(const DownloadResult& result, const ResponseHead& head);

  EngineContext& context_;
  const LookupId id_;
  const Text url_;
  std::unique_ptr<Connection> connection_;
  bool inLoop_ = false;
  Bytes body_;
  std::optional<CURLcode> ended_;
  bool headPushed_ = false;
  bool page_ = false;
  bool plain_ = false;  // the address is asked for without a range (an empty file)
  bool over_ = false;
  RequestTries tries_;
  std::optional<Clock::time_point> retryAt_;
};

}  // namespace vantrel
