#pragma once
// Reads a whole resource with one GET, as a browser would fetch a page it does not show.

#include <atomic>

#include "net/transfer_options.h"
#include "text/text.h"

namespace vantrel {

// GETs `address` (http or https) over HTTP/1.0 and returns the whole body, whatever the
// HTTP status. Anything from the first "#" is dropped; redirects are followed (at most 10,
// to http and https only); the cookie store is sent. Empty bytes at once for an empty
// address, one without a scheme or with another scheme, and without any request for an
// address holding user information ("user:password@"); the bytes received so far when
// the transfer breaks off. Blocks until done: no window events run meanwhile. Once
// `*abandon` turns true (the program is shutting down) it ends within a moment, with the
// bytes received so far.
Bytes ReadHttpFile(const Text& address, const TransferOptions& options = {},
                   const std::atomic<bool>* abandon = nullptr);

}  // namespace vantrel
