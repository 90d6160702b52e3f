#pragma once
// Takes the cookies that a response sets out of its raw header block.

#include <optional>
#include <vector>

#include "text/text.h"

namespace vantrel {

struct Cookie {
  Text name;  // the bytes before the first "=", empty when there is none
  Text data;  // the bytes after it to the end of the line, attributes included
};

// Whether "Set-Cookie: " occurs anywhere in the header text (ASCII case ignored); when it
// does not, no line needs a look.
bool HoldsCookieMarker(const Text& headerText);

// The lines of a header block: split at each LF, a CR just before it dropped; a last piece
// without LF is a line too.
std::vector<Text> SplitHeaderLines(const Text& headerText);

// The cookie that one header line sets: only a line that begins with "Set-Cookie: " (ASCII
// case ignored) sets one, so "X-Set-Cookie: a=b" sets none. "Set-Cookie: flag" gives an
// empty name with data "flag".
std::optional<Cookie> CookieOfLine(const Text& line);

// Every cookie the header block sets, in order.
std::vector<Cookie> ExtractCookies(const Text& headerText);

}  // namespace vantrel
