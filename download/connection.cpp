/*
 * Builds one libcurl easy handle for a GET and carries its answer to the owner. Open() sets the
 * target without its fragment, an Accept header, an optional If-Range and a Range, and registers
 * this object as the header, body and private data of the handle. Header lines go to a collector;
 * at the first body bytes the head is read once, the speed gate may hold the bytes back, and only
 * then does the owner get them. The gate's hold and the owner's pause are tracked apart, so
 * neither lifts the other's. result() turns libcurl's code into a download result, with the
 * owner's reason first.
 */
#include "download/connection.h"

#include <string>

#include "download/transfer_failure.h"
#include "net/curl_setup.h"
#include "net/socket_queue.h"
#include "net/url_encoding.h"

namespace vantrel {

std::unique_ptr<Connection> Connection::Open(const ConnectionRequest& request, const TransferOptions& options,
                                             ConnectionOwner* owner) {
  // The constructor is private, so the object is built with new; curl_easy_init may give a null
  // handle, checked next.
  std::unique_ptr<Connection> connection(new Connection(request, options, owner));
  CURL* easy = connection->easy_.get();
  if (!easy) return nullptr;
  const ConnectionRequest& r = connection->request_;
  // With no '#', find gives npos and substr keeps the whole address.
  connection->encodedUrl_ = EncodeRequestTarget(r.url.substr(0, r.url.find('#')));
  if (r.first) {
    // first 100 and last 199 give "100-199"; first 100 alone gives "100-", to the end.
    connection->range_ = std::to_string(*r.first) + "-" + (r.last ? std::to_string(*r.last) : std::string());
  }
  // A validator is sent only together with a range; without `first` it is dropped.
  const bool withValidator = r.first && !r.ifRange.empty();
  // The chain stops at the first step that fails, and the half-built connection is freed on
  // return.
  const bool ok =
      Append(connection->headers_, "Accept: */*") &&
      (!withValidator || Append(connection->headers_, ("If-Range: " + r.ifRange).c_str())) &&
      SetUpEasyHandle(easy, options) && curl_easy_setopt(easy, CURLOPT_URL, connection->encodedUrl_.c_str()) == CURLE_OK &&
      curl_easy_setopt(easy, CURLOPT_HTTPHEADER, connection->headers_.get()) == CURLE_OK &&
      curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, options.receiveBufferSize) == CURLE_OK &&
      curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, connection->error_) == CURLE_OK &&
      curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Connection::OnHeader) == CURLE_OK &&
      curl_easy_setopt(easy, CURLOPT_HEADERDATA, connection.get()) == CURLE_OK &&
      curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Connection::OnBody) == CURLE_OK &&
      curl_easy_setopt(easy, CURLOPT_WRITEDATA, connection.get()) == CURLE_OK &&
      curl_easy_setopt(easy, CURLOPT_PRIVATE, connection.get()) == CURLE_OK &&
      (!r.first || curl_easy_setopt(easy, CURLOPT_RANGE, connection->range_.c_str()) == CURLE_OK);
  if (!ok) return nullptr;
  return connection;
}

Connection::Connection(ConnectionRequest request, const TransferOptions& options, ConnectionOwner* owner)
    : request_(std::move(request)), owner_(owner), easy_(curl_easy_init()), stall_(options) {}

std::size_t Connection::OnHeader(char* data, std::size_t size, std::size_t count, void* self) {
  auto& connection = *static_cast<Connection*>(self);
  // Header bytes also count as progress, so a slow head is not taken for a stall.
  connection.stall_.bytesCame(StallClock::Clock::now());
  connection.lines_.add(std::string_view(data, size * count));
  return size * count;
}

std::size_t Connection::OnBody(char* data, std::size_t size, std::size_t count, void* self) {
  auto& connection = *static_cast<Connection*>(self);
  // Returning a count other than the bytes given makes libcurl end the transfer, and result() then
  // reports the reason set with endWith.
  if (connection.ending_) return 0;
  connection.captureHead();
  // Bytes the gate refuses never reach the owner; libcurl offers the same bytes again after the
  // pause is lifted.
  if (!connection.gate_.admit(size * count, StallClock::Clock::now())) {
    connection.heldByGate_ = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  const std::size_t taken = connection.owner_->onBody(connection, data, size * count);
  if (taken == CURL_WRITEFUNC_PAUSE) {
    // The gate counted these bytes in admit(); they will be offered again, so they must not count
    // twice.
    connection.gate_.refund(size * count);
    connection.paused_ = true;
    return taken;
  }
  // A short count ends the transfer, so only a full take adds to bodyBytes_ and the stall clock.
  if (taken == size * count) {
    connection.bodyBytes_ += taken;
    connection.stall_.bytesCame(StallClock::Clock::now());
  }
  return taken;
}

void Connection::captureHead() {
  if (headIn_) return;
  CURL* easy = easy_.get();
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &head_.status);
  const char* finalUrl = nullptr;
  curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &finalUrl);
  head_.finalUrl = finalUrl ? finalUrl : "";
  lines_.fill(head_);
  curl_off_t length = -1;
  curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  // libcurl gives -1 when the length is unknown; contentLength is then left as fill() set it.
  if (length >= 0) head_.contentLength = static_cast<std::uint64_t>(length);
  headIn_ = true;
}

DownloadResult Connection::result(CURLcode code) const {
  // The owner's reason wins even when libcurl reports success or only the write refusal it caused.
  if (ending_) return *ending_;
  if (code == CURLE_OK) return {};
  // libcurl's own message in the error buffer is preferred; when it is empty, the generic text for
  // the code is used.
  const std::string message = *error_ ? error_ : curl_easy_strerror(code);
  if (code == CURLE_UNSUPPORTED_PROTOCOL) {
    // libcurl says so also of bytes that are no HTTP answer at all (no status); a redirect
    // it refused to follow came with one. Bytes that are no answer are a broken line.
    long status = 0;
    curl_easy_getinfo(easy_.get(), CURLINFO_RESPONSE_CODE, &status);
    if (status == 0) return {DownloadCode::ConnectionLost, message};
  }
  if (code == CURLE_URL_MALFORMAT) {
    // A redirect to a scheme this libcurl was built without (file: in a build that speaks
    // HTTP alone) does not even parse: as with a refused redirect, no web address.
    long status = 0;
    curl_easy_getinfo(easy_.get(), CURLINFO_RESPONSE_CODE, &status);
    if (status >= 300 && status < 400) return {DownloadCode::NotWebAddress, message};
  }
  return CurlFailure(code, message);
}

void Connection::pause() {
  paused_ = true;
  curl_easy_pause(easy_.get(), CURLPAUSE_RECV);
}

void Connection::openGate() {
  // The gate's hold and the owner's pause are separate; the transfer goes on only when neither
  // holds it.
  if (!heldByGate_) return;
  heldByGate_ = false;
  if (paused_) return;  // the owner holds it too: its unpause lets the body come
  curl_easy_pause(easy_.get(), CURLPAUSE_CONT);
}

void Connection::unpause() {
  if (!paused_) return;
  paused_ = false;
  // Time the owner held the body back is not counted toward a stall.
  stall_.restart(StallClock::Clock::now());
  // libcurl may hand over the held bytes from inside this call.
  curl_easy_pause(easy_.get(), CURLPAUSE_CONT);
}

std::optional<std::size_t> Connection::bytesWaiting() const {
  curl_socket_t socket = CURL_SOCKET_BAD;
  // A failed query or a socket the system cannot read gives absent.
  if (curl_easy_getinfo(easy_.get(), CURLINFO_ACTIVESOCKET, &socket) != CURLE_OK) return std::nullopt;
  return BytesWaiting(socket);
}

}  // namespace vantrel
