/*
 * Maps HTTP statuses and libcurl codes onto the download's result codes, keeping the status number
 * or libcurl's message as the detail.
 */
#include "download/transfer_failure.h"

namespace vantrel {

DownloadResult StatusFailure(long status) {
  // A 503 gives ServerBusy with the detail "503", and a 404 gives HttpStatus with "404".
  const bool busy = status == 408 || status == 429 || (status >= 500 && status <= 599);
  return {busy ? DownloadCode::ServerBusy : DownloadCode::HttpStatus, std::to_string(status)};
}

DownloadResult CurlFailure(CURLcode code, const std::string& message) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
      return {DownloadCode::ConnectFailed, message};
    case CURLE_OPERATION_TIMEDOUT:
      return {DownloadCode::TimedOut, message};
    // These five codes come from checking the peer's certificate, its key or the CA file, and they
    // share one result.
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return {DownloadCode::CertificateNotTrusted, message};
    case CURLE_PARTIAL_FILE:
      return {DownloadCode::ShortBody, message};
    case CURLE_TOO_MANY_REDIRECTS:
      return {DownloadCode::TooManyRedirects, message};
    case CURLE_UNSUPPORTED_PROTOCOL:
      return {DownloadCode::NotWebAddress, message};
    // Errors in the request's own setup rather than in the line are grouped as SetupFailed.
    case CURLE_URL_MALFORMAT:
    case CURLE_OUT_OF_MEMORY:
    case CURLE_BAD_FUNCTION_ARGUMENT:
      return {DownloadCode::SetupFailed, message};
    default:
      // Resets, early ends, broken TLS records: the line broke somewhere.
      return {DownloadCode::ConnectionLost, message};
  }
}

}  // namespace vantrel
