#pragma once
// Taking out the text between a start and an end delimiter. The delimiters are regular
// expression text (Perl syntax), not literals: the pattern is start + "(.*?)" + end.

#include "text/text.h"

namespace vantrel {

// Group 1 of match number `occurrence` (counted from 1; 0 means 1), ASCII case ignored;
// the empty text when there is no such match.
Text ExtractFirst(const Text& text, const Text& start, const Text& end, int occurrence = 0);

// Appends group 1 of every match, in text order, to `result`. Without any match `result`
// is replaced by a single empty text. ASCII case is ignored unless caseSensitive.
void ExtractAll(const Text& text, const Text& start, const Text& end, TextArray& result,
                bool caseSensitive = false);

}  // namespace vantrel
