#pragma once
// What libcurl's codes and HTTP statuses mean for a download.

#include <curl/curl.h>

#include <string>

#include "download/download_result.h"

namespace vantrel {

// A non-2xx answer: ServerBusy for 5xx, 408 and 429 (another try may get the file),
// HttpStatus for the rest. The detail is the status number.
DownloadResult StatusFailure(long status);

// A transfer that libcurl ended with `code`; `message` is libcurl's own detail.
DownloadResult CurlFailure(CURLcode code, const std::string& message);

}  // namespace vantrel
