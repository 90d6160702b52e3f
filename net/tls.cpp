#include "net/tls.h"

namespace vantrel {

CURLcode TrustAuthorities(CURL* easy, const TransferOptions& options) {
  // Left alone, libcurl uses the system's bundle and folder; the folder stays in use either way.
  if (options.caFile.empty()) return CURLE_OK;
  return curl_easy_setopt(easy, CURLOPT_CAINFO, options.caFile.c_str());
}

}  // namespace vantrel
