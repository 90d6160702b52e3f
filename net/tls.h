#pragma once
// What https asks of a libcurl transfer: whom to trust, and how a refused server shows.

#include <curl/curl.h>

#include "net/transfer_options.h"

namespace vantrel {

// Lets `easy` trust the authorities of `options.caFile` (the system's store when empty).
CURLcode TrustAuthorities(CURL* easy, const TransferOptions& options);

// Whether a transfer ended because the server's certificate was refused: not vouched for by
// a trusted authority (self-signed included), expired, or naming another host.
bool IsCertificateRefused(CURLcode code);

}  // namespace vantrel
