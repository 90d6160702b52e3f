#include "text/literal_delimiters.h"

#include <string_view>

#include "text/literal_search.h"

namespace vantrel {
namespace {

// The bytes that do not stand for themselves in a Perl-syntax expression, and NUL, which a
// text never holds.
constexpr char kSpecialBytes[] = {'.', '[', ']', '{', '}', '(', ')', '\\',
                                  '*', '+', '?', '|', '^', '$', '\0'};

}  // namespace

bool IsLiteralDelimiter(const Text& delimiter) {
  return delimiter.find_first_of(std::string_view(kSpecialBytes, sizeof kSpecialBytes)) == Text::npos;
}

std::vector<GroupSpan> FindLiteralMatches(const Text& text, const Text& start, const Text& end,
                                          bool ignoreCase, std::size_t limit) {
  std::vector<GroupSpan> matches;
  if (text.empty() || limit == 0) return matches;
  // Both empty: the first match is empty and at the first byte, which ends the search.
  if (start.empty() && end.empty()) {
    matches.push_back({});
    return matches;
  }
  const LiteralSearch startSearch(start, ignoreCase);
  const LiteralSearch endSearch(end, ignoreCase);
  // The leftmost start wins; when no end follows it, none follows a later start either,
  // so the search is over. Each match is non-empty, so `from` always moves on.
  std::size_t from = 0;
  while (matches.size() < limit) {
    const std::size_t startAt = startSearch.Find(text, from);
    if (startAt == Text::npos) break;
    const std::size_t groupAt = startAt + start.size();
    const std::size_t endAt = endSearch.Find(text, groupAt);
    if (endAt == Text::npos) break;
    matches.push_back({groupAt, endAt - groupAt});
    from = endAt + end.size();
  }
  return matches;
}

}  // namespace vantrel
