#pragma once
// Request addresses handed to libcurl part by part through its URL API, so that a host
// text can never carry credentials, a second address or a fragment into a request.

#include "net/curl_handles.h"
#include "text/text.h"

namespace vantrel {

// "http://" + host + ":" + port + target (the request target with its query, already fit
// for the wire, "#" escaped). Null when `host` is not a host name: empty, or holding a
// blank, a control byte, "@", "#", "?", "/" or another byte that cannot stand in one.
CurlUrl RequestUrl(const Text& host, long port, const Text& target);

// An absolute address taken apart by libcurl. Null when it cannot be taken apart or when
// it holds user information ("user:password@"), which is never sent.
CurlUrl ParseRequestUrl(const Text& address);

// One part of a request address ("/" for an absent path, empty for any other absent part).
Text UrlPart(CURLU* url, CURLUPart part);

}  // namespace vantrel
