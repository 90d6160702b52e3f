/*
 * Sets up each libcurl easy handle with the settings every request shares, tells web addresses
 * from any other scheme, and undoes libcurl's global set-up at exit when it was made.
 */
#include "net/curl_setup.h"

#include "net/cookie_store.h"
#include "net/tls.h"
#include "text/ascii.h"

namespace vantrel {

bool IsWebAddress(std::string_view address) {
  return StartsWithIgnoringAsciiCase(address, "http://") || StartsWithIgnoringAsciiCase(address, "https://");
}

bool SetUpEasyHandle(CURL* easy, const TransferOptions& options, const char* userAgent) {
  // The cookie store comes first so that nothing else touches cookies of a private jar.
  AttachCookieStore(easy);
  // The && chain stops at the first option libcurl refuses, leaving the later ones unset, and the
  // caller gets false. An empty CURLOPT_PROXY string makes libcurl use no proxy even when proxy
  // environment variables are set.
  return curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
         curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == CURLE_OK &&
         curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK &&
         curl_easy_setopt(easy, CURLOPT_MAXREDIRS, options.maxRedirects) == CURLE_OK &&
         curl_easy_setopt(easy, CURLOPT_PROXY, "") == CURLE_OK &&
         curl_easy_setopt(easy, CURLOPT_USERAGENT, userAgent) == CURLE_OK &&
         curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connectTimeout.count())) ==
             CURLE_OK &&
         curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
         TrustAuthorities(easy, options) == CURLE_OK;
}

CurlGlobal::~CurlGlobal() {
  // Cleanup runs only when libcurl's global set-up took place.
  if (CurlLoaded()) curl_global_cleanup();
}

}  // namespace vantrel
