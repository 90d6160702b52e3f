#pragma once

#include "text/text.h"

namespace vantrel {

// Boost 1.74's parser, after a possessive repeat ("a++", "a*+", "a?+", "a{2}+", "a+?+"),
// skips the "(?#...)" comments that follow it in a loop that never ends when the next
// thing after them is neither the end of the pattern, "(" nor another repeat. Such a
// pattern is refused before it is compiled, as one that does not compile. The scan
// reads the pattern as that parser does wherever it matters: escapes, "\Q...\E", sets,
// comments and group names (where "[" opens no set) hide what looks like a repeat. Where it cannot tell whether blanks count (a
// pattern with an "x" option group), it refuses the pattern if either reading hangs.
bool HangsTheParser(const Text& pattern);

}  // namespace vantrel
