#pragma once

#include "text/text.h"

namespace vantrel {

// The request target as it may go on the wire: space, control bytes and bytes above
// 0x7F percent-encoded byte for byte (a GBK keyword goes out as its GBK bytes); every
// other byte, "%" included, stays. A target without such bytes comes back unchanged.
Text EncodeRequestTarget(const Text& target);

// A header value that cannot break out of its line: control bytes (CR and LF among
// them) percent-encoded, everything else unchanged.
Text EncodeHeaderValue(const Text& value);

}  // namespace vantrel
