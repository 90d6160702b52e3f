#include "net/curl_http_layer.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string_view>
#include <utility>

#include "net/cookie_store.h"
#include "net/curl_handles.h"
#include "net/curl_setup.h"
#include "net/event_pump.h"
#include "net/request_url.h"
#include "net/stall_rule.h"
#include "net/url_encoding.h"

namespace vantrel {
namespace {

using Clock = std::chrono::steady_clock;

// How long one wait for bytes lasts before the window's events run again: a third of a
// 16 ms frame, so that the wait itself never makes the window miss one, and still long
// enough not to spin.
constexpr int kWaitSliceMs = 5;
constexpr long kDefaultPort = 80;

struct CurlInternet : HttpLayer::InternetHandle {
  explicit CurlInternet(Text agent) : userAgent(std::move(agent)) {}
  Text userAgent;
};

struct CurlConnection : HttpLayer::ConnectionHandle {
  CurlConnection(Text agent, Text name, long number)
      : userAgent(std::move(agent)), host(std::move(name)), port(number) {}
  Text userAgent;
  Text host;
  long port;
};

// The request target as libcurl must get it inside a URL. A raw "#" cannot stand in a
// request target, and libcurl would drop the rest as a fragment; it goes as "%23".
Text UrlTarget(const Text& path) {
  Text target;
  for (const char c : EncodeRequestTarget(path)) {
    if (c == '#') {
      target += "%23";
    } else {
      target += c;
    }
  }
  return target;
}

// One request: its libcurl transfer and the bytes received but not yet read.
class CurlRequest : public HttpLayer::RequestHandle {
 public:
  CurlRequest(const CurlConnection& connection, const Text& verb, const Text& path,
              const Text& version, const TransferOptions& options)
      : url_(RequestUrl(connection.host, connection.port, UrlTarget(path))),
        easy_(curl_easy_init()),
        multi_(curl_multi_init()),
        verb_(verb),
        options_(options),
        stall_(options) {
    if (!usable() || !SetUpEasyHandle(easy_.get(), options, connection.userAgent.c_str())) {
      easy_.reset();
      return;
    }
    CURL* easy = easy_.get();
    curl_easy_setopt(easy, CURLOPT_CURLU, url_.get());
    curl_easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION,
                     version == "HTTP/1.0" ? CURL_HTTP_VERSION_1_0 : CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, options.receiveBufferSize);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &CurlRequest::TakeBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &CurlRequest::TakeHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
  }

  ~CurlRequest() override {
    if (added_) curl_multi_remove_handle(multi_.get(), easy_.get());
  }
  CurlRequest(const CurlRequest&) = delete;
  CurlRequest& operator=(const CurlRequest&) = delete;

  bool usable() const { return easy_ && multi_ && url_; }

  void Send(const Text& headers) {
    CURL* easy = easy_.get();
    if (!AppendHeaderLines(headers)) return;
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headerList_.get());
    if (verb_ == "GET") {
      curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else {
      // No request data: an empty body, and no Content-Length line (see AppendHeaderLines).
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS, "");
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE, 0L);
      if (verb_ != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, verb_.c_str());
    }
    stall_.restart(Clock::now());
    added_ = curl_multi_add_handle(multi_.get(), easy) == CURLM_OK;
  }

  std::size_t Read(char* buffer, std::size_t size) {
    for (;;) {
      if (readAt_ < received_.size()) return HandOver(buffer, size);
      if (!added_ || finished_) return 0;
      if (paused_) {
        // Everything received has been read: let libcurl deliver what it holds back.
        paused_ = false;
        stall_.restart(Clock::now());
        curl_easy_pause(easy_.get(), CURLPAUSE_CONT);
        continue;
      }
      int running = 0;
      if (curl_multi_perform(multi_.get(), &running) != CURLM_OK) running = 0;
      if (readAt_ < received_.size()) continue;
      if (running == 0 || stall_.stalled(Clock::now())) {
        finished_ = true;
        return 0;
      }
      curl_multi_poll(multi_.get(), nullptr, 0, kWaitSliceMs, nullptr);
      if (!RunPendingEvents()) {
        finished_ = true;
        return 0;
      }
    }
  }

  bool QueryRawHeaders(Text& headers) const {
    if (headers_.empty()) return false;
    headers = headers_;
    return true;
  }

 private:
  // The extra headers one per line, with libcurl's own Content-Type, Content-Length and
  // Expect removed, then the cookies without a name that the store holds for the address.
  bool AppendHeaderLines(const Text& headers) {
    std::string_view rest = headers;
    while (!rest.empty()) {
      const auto lineFeed = rest.find('\n');
      std::string_view line = rest.substr(0, lineFeed);
      rest = lineFeed == std::string_view::npos ? std::string_view{} : rest.substr(lineFeed + 1);
      if (line.ends_with('\r')) line.remove_suffix(1);
      // A control byte inside a line can never start another header.
      if (!line.empty() && !Append(headerList_, EncodeHeaderValue(Text(line)).c_str())) return false;
    }
    const Text namelessCookies = NamelessCookieLine(url_.get());
    return Append(headerList_, "Content-Type:") && Append(headerList_, "Content-Length:") &&
           Append(headerList_, "Expect:") &&
           (namelessCookies.empty() || Append(headerList_, namelessCookies.c_str()));
  }

  std::size_t HandOver(char* buffer, std::size_t size) {
    const std::size_t count = std::min(size, received_.size() - readAt_);
    std::memcpy(buffer, received_.data() + readAt_, count);
    readAt_ += count;
    if (readAt_ == received_.size()) {
      received_.clear();
      readAt_ = 0;
    }
    return count;
  }

  static std::size_t TakeBody(char* data, std::size_t, std::size_t size, void* self) {
    auto& request = *static_cast<CurlRequest*>(self);
    // Bytes received but not yet read beyond the receive buffer pause the transfer: the
    // reads of 512 bytes then drain a small buffer instead of one that grows with the body.
    if (request.received_.size() - request.readAt_ >= static_cast<std::size_t>(request.options_.receiveBufferSize)) {
      request.paused_ = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    request.received_.append(data, size);
    request.stall_.bytesCame(Clock::now());
    return size;
  }

  // Keeps the header block of the latest response: a redirect's or an interim response's
  // block is replaced by the next one.
  static std::size_t TakeHeader(char* data, std::size_t, std::size_t size, void* self) {
    auto& request = *static_cast<CurlRequest*>(self);
    request.stall_.bytesCame(Clock::now());
    std::string_view line(data, size);
    if (line.starts_with("HTTP/")) request.headers_.clear();
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (!line.empty()) {
      request.headers_ += line;
      request.headers_ += "\r\n";
    }
    return size;
  }

  CurlUrl url_;  // outlives the transfer that reads it
  CurlEasy easy_;
  CurlMulti multi_;
  CurlList headerList_;
  Text verb_;
  TransferOptions options_;
  bool added_ = false;
  bool finished_ = false;
  bool paused_ = false;
  StallClock stall_;
  Bytes received_;
  std::size_t readAt_ = 0;
  Text headers_;
};

}  // namespace

CurlHttpLayer::CurlHttpLayer(TransferOptions options) : options_(options) {}

HttpLayer::Internet CurlHttpLayer::Open(const Text& userAgent) {
  return std::make_unique<CurlInternet>(userAgent);
}

HttpLayer::Connection CurlHttpLayer::Connect(InternetHandle& internet, const Text& host,
                                             std::int32_t port) {
  if (port < 0 || port > 65535) return nullptr;
  const long number = port == 0 ? kDefaultPort : port;
  // A host text that is no host name can never be connected to.
  if (!RequestUrl(host, number, "/")) return nullptr;
  return std::make_unique<CurlConnection>(dynamic_cast<CurlInternet&>(internet).userAgent, host, number);
}

HttpLayer::Request CurlHttpLayer::OpenRequest(ConnectionHandle& connection, const Text& verb,
                                              const Text& path, const Text& version) {
  auto request = std::make_unique<CurlRequest>(dynamic_cast<CurlConnection&>(connection), verb,
                                               path, version, options_);
  if (!request->usable()) return nullptr;
  return request;
}

void CurlHttpLayer::Send(RequestHandle& request, const Text& headers) {
  dynamic_cast<CurlRequest&>(request).Send(headers);
}

std::size_t CurlHttpLayer::Read(RequestHandle& request, char* buffer, std::size_t size) {
  return dynamic_cast<CurlRequest&>(request).Read(buffer, size);
}

bool CurlHttpLayer::QueryRawHeaders(RequestHandle& request, Text& headers) {
  return dynamic_cast<CurlRequest&>(request).QueryRawHeaders(headers);
}

bool CurlHttpLayer::SetCookie(const Text& url, const Text& name, const Text& data) {
  return StoreCookie(url, name, data);
}

}  // namespace vantrel
