#include "net/request_url.h"

#include <string>

#include "text/ascii.h"

namespace vantrel {
namespace {

bool Set(CURLU* url, CURLUPart part, const Text& value) {
  return curl_url_set(url, part, value.c_str(), 0) == CURLUE_OK;
}

}  // namespace

CurlUrl RequestUrl(const Text& host, long port, const Text& target) {
  // libcurl checks a host part on its own, but lets control bytes other than CR, LF and
  // tab pass.
  const CurlUrl hostOnly(curl_url());
  if (!hostOnly || HoldsAsciiControl(host) || !Set(hostOnly.get(), CURLUPART_HOST, host)) return nullptr;
  // The path and query go in with the whole address: set on their own, libcurl would
  // rewrite their escapes in lower case. With a checked host the address cannot be read
  // any other way, and the parts are checked once more.
  const Text path = target.starts_with('/') ? target : "/" + target;
  CurlUrl url(curl_url());
  const Text address = "http://" + host + ":" + std::to_string(port) + path;
  if (!url || curl_url_set(url.get(), CURLUPART_URL, address.c_str(), CURLU_PATH_AS_IS) != CURLUE_OK ||
      !EqualIgnoringAsciiCase(UrlPart(url.get(), CURLUPART_HOST), host) ||
      UrlPart(url.get(), CURLUPART_PORT) != std::to_string(port) ||
      !UrlPart(url.get(), CURLUPART_USER).empty() || !UrlPart(url.get(), CURLUPART_FRAGMENT).empty()) {
    return nullptr;
  }
  return url;
}

CurlUrl ParseRequestUrl(const Text& address) {
  CurlUrl url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, address.c_str(), 0) != CURLUE_OK) {
    return nullptr;
  }
  char* part = nullptr;
  for (const CURLUPart credential : {CURLUPART_USER, CURLUPART_PASSWORD}) {
    if (curl_url_get(url.get(), credential, &part, 0) == CURLUE_OK) {
      curl_free(part);
      return nullptr;
    }
  }
  return url;
}

Text UrlPart(CURLU* url, CURLUPart part) {
  char* value = nullptr;
  if (curl_url_get(url, part, &value, 0) != CURLUE_OK) return part == CURLUPART_PATH ? "/" : "";
  Text text(value);
  curl_free(value);
  return text;
}

}  // namespace vantrel
