#pragma once
// The quick road of the delimited extraction: when neither delimiter holds a character that
// means something in a regular expression, start + "(.*?)" + end matches exactly what a
// plain search finds (the leftmost start, then the nearest end after it, the next search
// behind that end), so no expression is compiled and no backtracking happens.

#include <cstddef>
#include <vector>

#include "text/text.h"

namespace vantrel {

// Where group 1 of one match lies in the searched text. A group that took no part in the
// match is the empty stretch.
struct GroupSpan {
  std::size_t offset = 0;
  std::size_t length = 0;
};

// True when `delimiter` stands for itself in a Perl-syntax expression: none of
// . [ ] { } ( ) \ * + ? | ^ $ and no NUL byte.
bool IsLiteralDelimiter(const Text& delimiter);

// Group 1 of each match of start + "(.*?)" + end in text order, at most `limit` of them,
// for literal delimiters. With ignoreCase only A-Z and a-z compare alike, as under the
// classic locale; every other byte, double-byte characters included, compares exactly.
std::vector<GroupSpan> FindLiteralMatches(const Text& text, const Text& start, const Text& end,
                                          bool ignoreCase, std::size_t limit);

}  // namespace vantrel
