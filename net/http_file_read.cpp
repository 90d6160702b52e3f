#include "net/http_file_read.h"

#include <chrono>

#include "net/curl_handles.h"
#include "net/cookie_store.h"
#include "net/curl_setup.h"
#include "net/request_url.h"
#include "net/stall_rule.h"
#include "net/url_encoding.h"
#include "text/ascii.h"

namespace vantrel {
namespace {

std::size_t AppendBody(char* data, std::size_t, std::size_t size, void* body) {
  static_cast<Bytes*>(body)->append(data, size);
  return size;
}

// What the progress callback watches: the program shutting down, and the stall rule.
struct Watch {
  const std::atomic<bool>* abandon;
  StallClock stall;
  curl_off_t received = 0;
};

// libcurl asks this several times a second, also while no byte arrives.
int EndWhenAbandonedOrStalled(void* data, curl_off_t, curl_off_t received, curl_off_t, curl_off_t) {
  auto& watch = *static_cast<Watch*>(data);
  const auto now = StallClock::Clock::now();
  if (received > watch.received) {
    watch.received = received;
    watch.stall.bytesCame(now);
  }
  if (watch.abandon && watch.abandon->load()) return 1;
  return watch.stall.stalled(now) ? 1 : 0;
}

}  // namespace

Bytes ReadHttpFile(const Text& address, const TransferOptions& options, const std::atomic<bool>* abandon) {
  const Text withoutFragment = address.substr(0, address.find('#'));
  if (!IsWebAddress(withoutFragment)) return {};
  // libcurl takes the address apart once, and the transfer uses those very parts.
  const CurlUrl url = ParseRequestUrl(EncodeRequestTarget(withoutFragment));
  if (!url) return {};
  const CurlEasy easy(curl_easy_init());
  CurlList headers;
  const Text namelessCookies = NamelessCookieLine(url.get());
  if (!easy || !Append(headers, "Accept: */*") ||
      (!namelessCookies.empty() && !Append(headers, namelessCookies.c_str()))) {
    return {};
  }
  Bytes body;
  CURL* handle = easy.get();
  if (!SetUpEasyHandle(handle, options)) return {};
  curl_easy_setopt(handle, CURLOPT_CURLU, url.get());
  curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(handle, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_0);
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &AppendBody);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
  Watch watch{abandon, StallClock(options)};
  watch.stall.restart(StallClock::Clock::now());
  curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &EndWhenAbandonedOrStalled);
  curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &watch);
  // A transfer that breaks off leaves the bytes received until then.
  curl_easy_perform(handle);
  return body;
}

}  // namespace vantrel
