#include "net/http_file_read.h"

#include <chrono>

#include "net/curl_handles.h"
#include "net/cookie_store.h"
#include "net/curl_setup.h"
#include "net/request_url.h"
#include "net/url_encoding.h"
#include "text/ascii.h"

namespace vantrel {
namespace {

std::size_t AppendBody(char* data, std::size_t, std::size_t size, void* body) {
  static_cast<Bytes*>(body)->append(data, size);
  return size;
}

// libcurl asks this several times a second, also while no byte arrives.
int EndWhenAbandoned(void* abandon, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return abandon && static_cast<const std::atomic<bool>*>(abandon)->load() ? 1 : 0;
}

// libcurl's stall check counts whole seconds; a shorter stall time waits one second.
long StallSeconds(std::chrono::milliseconds stall) {
  const auto seconds = std::chrono::ceil<std::chrono::seconds>(stall).count();
  return seconds < 1 ? 1L : static_cast<long>(seconds);
}

}  // namespace

Bytes ReadHttpFile(const Text& address, const TransferOptions& options, const std::atomic<bool>* abandon) {
  const Text withoutFragment = address.substr(0, address.find('#'));
  if (!StartsWithIgnoringAsciiCase(withoutFragment, "http://") &&
      !StartsWithIgnoringAsciiCase(withoutFragment, "https://")) {
    return {};
  }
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
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, StallSeconds(options.stallTimeout));
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &AppendBody);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &EndWhenAbandoned);
  curl_easy_setopt(handle, CURLOPT_XFERINFODATA, abandon);
  // A transfer that breaks off leaves the bytes received until then.
  curl_easy_perform(handle);
  return body;
}

}  // namespace vantrel
