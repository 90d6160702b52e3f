#pragma once
// The one place that says how the program's requests behave on the wire: every libcurl
// easy handle is set up here, and libcurl's global state is made once per process.

#include <curl/curl.h>

#include "net/transfer_options.h"

namespace vantrel {

// Browsers stop following a chain of redirects at about this length.
inline constexpr long kMaxRedirects = 10;

// Sets on `easy` what every request of the program shares: http and https only (also for
// redirects), redirects followed up to kMaxRedirects, no proxy whatever the environment
// says, the program's user agent, the connect timeout, no signals (transfers run on
// several threads), the trusted authorities and the shared cookie store. False when libcurl refuses an option.
bool SetUpEasyHandle(CURL* easy, const TransferOptions& options);

// libcurl's global set-up for the life of the process: made first thing in main (and in
// each test main), before any thread starts, and undone when main returns.
class CurlGlobal {
 public:
  CurlGlobal();
  ~CurlGlobal();
  CurlGlobal(const CurlGlobal&) = delete;
  CurlGlobal& operator=(const CurlGlobal&) = delete;
};

}  // namespace vantrel
