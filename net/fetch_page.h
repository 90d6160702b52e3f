#pragma once
// One HTTP request for a page: the body comes back, and every cookie the response sets
// goes to the cookie store.

#include "net/http_layer.h"
#include "text/text.h"

namespace vantrel {

// What a fetch returns when the HTTP layer cannot give it a handle: 255 zero bytes, whose
// text is empty.
inline const Bytes kBlankResult = Bytes(255, '\0');

// Posts an empty request for `url` through `layer` and returns the response body, whatever
// the HTTP status: the bytes read so far when a read fails, kBlankResult when a handle
// cannot be had. Pending window events run before every read of at most 512 bytes.
// `responseBody` is emptied at the start and holds the returned body at the end; a fetch
// started from the window's events in between does not mix its body into this one.
Bytes FetchPage(HttpLayer& layer, const Text& url, Bytes& responseBody);

}  // namespace vantrel
