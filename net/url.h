#pragma once
// Splits a page address into the host, port and path that the page fetch connects to.
// The splitting is deliberately simple: only "http://" counts as a scheme, and user
// information before the host is not taken apart.

#include <cstdint>

#include "text/text.h"

namespace vantrel {

// The host name in ASCII lower case, without port. "HTTP://Shop:8080/A" gives "shop";
// "https://shop/x" gives "https" (that scheme is not recognised).
Text UrlHost(const Text& url);

// The number after the first ":" of the host part, 80 when there is none. The text is read
// like a decimal floating-point number (full-width characters first turned into their
// single-byte forms) and truncated toward zero; a text that begins with no number reads as 0.
std::int32_t UrlPort(const Text& url);

// Everything from the first "/" at or after the first occurrence of the host in the URL,
// query included and unescaped; "/" when there is no such "/".
Text UrlPath(const Text& url);

}  // namespace vantrel
