#pragma once
// One HTTP GET of the engine's loop, as a browser makes it for a link: redirects followed,
// the shared cookie store, the program's user agent, an optional byte range with If-Range.
// It hands its final answer's head and body to its owner; the loop adds it to the multi
// handle, and tells the owner when it has ended.

#include <curl/curl.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "download/download_result.h"
#include "download/response_head.h"
#include "download/speed_limit.h"
#include "net/curl_handles.h"
#include "net/stall_rule.h"
#include "net/transfer_options.h"
#include "text/text.h"

namespace vantrel {

class Connection;

// What a connection reports to; called on the engine's thread from inside libcurl's
// callbacks, so it must not add or remove connections there.
class ConnectionOwner {
 public:
  virtual ~ConnectionOwner() = default;
  // A piece of the final answer's body; the head is readable by now. Returns `size`, or
  // CURL_WRITEFUNC_PAUSE to take the bytes again later, or anything else to end the
  // transfer (after setting why with Connection::endWith).
  virtual std::size_t onBody(Connection& connection, const char* data, std::size_t size) = 0;
  // The transfer has ended and the connection is out of the multi handle; the owner may
  // destroy it here.
  virtual void onDone(Connection& connection, CURLcode code) = 0;
};

struct ConnectionRequest {
  Text url;  // http or https; bytes above 0x7F and spaces are percent-encoded on the way
  // With `first`: the bytes first..last (to the end when `last` is absent) are asked for.
  std::optional<std::uint64_t> first{};
  std::optional<std::uint64_t> last{};
  // With a range: the validator of the bytes already held, sent as If-Range, so that a
  // changed file comes whole instead of as a piece of another version.
  Text ifRange{};
};

class Connection {
 public:
  // Absent when libcurl refuses to set the request up.
  static std::unique_ptr<Connection> Open(const ConnectionRequest& request, const TransferOptions& options,
                                          ConnectionOwner* owner);
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  CURL* easy() const { return easy_.get(); }
  const ConnectionRequest& request() const { return request_; }
  ConnectionOwner* owner() const { return owner_; }
  void setOwner(ConnectionOwner* owner) { owner_ = owner; }

  // Reads the final answer's head from libcurl once; the body callback and the end of an
  // empty answer call it.
  void captureHead();
  bool headIn() const { return headIn_; }
  const ResponseHead& head() const { return head_; }
  std::uint64_t bodyBytes() const { return bodyBytes_; }

  // The owner ends the transfer for this reason (it returns 0 from onBody next).
  void endWith(DownloadResult reason) { if (!ending_) ending_ = std::move(reason); }
  const std::optional<DownloadResult>& ending() const { return ending_; }
  // How the transfer went, once libcurl reports `code` for it: the owner's reason, a
  // stall, libcurl's failure, or Saved.
  DownloadResult result(CURLcode code) const;

  // The bytes that wait in its socket to be read; absent when the system cannot tell.
  std::optional<std::size_t> bytesWaiting() const;

  // The stall rule, counted while the connection is not held back by its owner.
  StallClock& stallClock() { return stall_; }

  // Holds back the body (the owner keeps no more) or lets it come again.
  void pause();
  void unpause();
  bool paused() const { return paused_; }

  // The speed limit's hold on the body, apart from the owner's: the loop sets the rate and
  // lets the body come again once the gate opens.
  ReceiveGate& gate() { return gate_; }
  bool heldByGate() const { return heldByGate_; }
  void openGate();

 private:
  Connection(ConnectionRequest request, const TransferOptions& options, ConnectionOwner* owner);
  static std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* self);
  static std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* self);

  ConnectionRequest request_;
  ConnectionOwner* owner_;
  CurlEasy easy_;
  CurlList headers_;
  Text encodedUrl_;
  std::string range_;
  char error_[CURL_ERROR_SIZE] = "";
  HeaderLines lines_;
  ResponseHead head_;
  bool headIn_ = false;
  bool paused_ = false;
  ReceiveGate gate_;
  bool heldByGate_ = false;
  std::uint64_t bodyBytes_ = 0;
  std::optional<DownloadResult> ending_;
  StallClock stall_;
};

}  // namespace vantrel
