#pragma once
// The one place that says how the program's requests behave on the wire: every libcurl
// easy handle is set up here, and libcurl's global state is made once per process.

#include <curl/curl.h>

#include <string_view>

#include "net/transfer_options.h"

namespace vantrel {

// Only web addresses are requested: a page must not make the program open local files or
// run a script. (ASCII letter case is ignored in the scheme.)
bool IsWebAddress(std::string_view address);

// Sets on `easy` what every request of the program shares: http and https only (also for
// redirects), redirects followed up to the options' limit, no proxy whatever the environment
// says, `userAgent` (the program's own unless a caller names another), the connect timeout, no signals (transfers run on
// several threads), the trusted authorities and the shared cookie store. False when libcurl refuses an option.
bool SetUpEasyHandle(CURL* easy, const TransferOptions& options, const char* userAgent = kUserAgent);

// libcurl is loaded, and set up globally, when the program first uses it: not by the
// program loader, since it and the libraries it pulls in would hold up the start.
bool CurlLoaded();

// Undoes libcurl's global set-up when main returns, if it was loaded: made first thing in
// main (and in each test main).
class CurlGlobal {
 public:
  CurlGlobal() = default;
  ~CurlGlobal();
  CurlGlobal(const CurlGlobal&) = delete;
  CurlGlobal& operator=(const CurlGlobal&) = delete;
};

}  // namespace vantrel
