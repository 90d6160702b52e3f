#pragma once
// What https asks of a libcurl transfer: whom to trust.

#include <curl/curl.h>

#include "net/transfer_options.h"

namespace vantrel {

// Lets `easy` trust the authorities of `options.caFile` (the system's store when empty).
CURLcode TrustAuthorities(CURL* easy, const TransferOptions& options);

}  // namespace vantrel
