#pragma once

#include "text/text.h"

namespace vantrel {

// Every occurrence of `needle` removed, left to right, without overlap, bytes compared
// exactly. A double-byte character of code page 936 is stepped over whole, so no
// occurrence is taken to start on its second byte.
Text RemoveText(const Text& text, const Text& needle);

// The same, in the text's own storage: a large page is not copied.
Text RemoveText(Text&& text, const Text& needle);

}  // namespace vantrel
