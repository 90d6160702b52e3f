#pragma once
// The one process-wide cookie store that every request of the program shares: the
// page fetches, the one-call file read and the downloads.

#include <curl/curl.h>

#include "text/text.h"

namespace vantrel {

// Connects an easy handle to the store before its transfer starts: the request then
// carries the stored cookies for its address and the cookies its responses set are kept.
void AttachCookieStore(CURL* easy);

// Stores a cookie for `url` (an "http://" or "https://" address; only its host counts)
// as a browser takes a Set-Cookie value: `data` is the value, then its attributes
// ("42; path=/"). An empty name is a cookie without a name ("Set-Cookie: flag"). Returns
// false when the store refuses it: no host, neither name nor value, a tab or line break
// inside, or a domain attribute that does not cover the host.
bool StoreCookie(const Text& url, const Text& name, const Text& data);

// The header line ("Cookie: flag") that carries the stored cookies without a name that
// match the request address `url`, or the empty text when none does. libcurl sends the
// named cookies itself but cannot hold nameless ones. As a custom header, the line is
// never sent on after a redirect to another host.
Text NamelessCookieLine(CURLU* url);

// Every stored cookie in the Netscape cookie-file format, one per line (for tests and
// diagnosis).
Text StoredCookies();

}  // namespace vantrel
