#include "text/extract.h"

#include <boost/regex.hpp>

#include <algorithm>
#include <exception>
#include <limits>
#include <locale>
#include <optional>
#include <vector>

#include "text/literal_delimiters.h"
#include "text/pattern_hang_guard.h"

namespace vantrel {
namespace {

// start + "(.*?)" + end, unescaped: the delimiters are regular-expression text. Empty when
// the pattern does not compile, which counts as "no match".
std::optional<boost::regex> CompilePattern(const Text& start, const Text& end, bool ignoreCase) {
  boost::regex expression;
  // Case folding follows the expression's locale, by default the global C++ locale. The
  // classic locale folds A-Z and a-z only, so the program's locale cannot change results.
  // It must be set before the pattern is compiled.
  expression.imbue(std::locale::classic());
  boost::regex::flag_type flags = boost::regex::perl;
  if (ignoreCase) flags |= boost::regex::icase;
  const Text pattern = start + "(.*?)" + end;
  if (HangsTheParser(pattern)) return std::nullopt;
  try {
    expression.assign(pattern, flags);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return expression;
}

// Group 1 of each match in text order, at most `limit` of them. Each search starts where
// the previous whole match ended and takes that place as the beginning of the text (no
// match_prev_avail), with the default match flags, so "." matches every byte.
std::vector<GroupSpan> FindMatches(const Text& text, const Text& start, const Text& end,
                                   bool ignoreCase, std::size_t limit) {
  std::vector<GroupSpan> matches;
  if (text.empty()) return matches;
  // Delimiters that stand for themselves match what a plain search finds, far faster.
  if (IsLiteralDelimiter(start) && IsLiteralDelimiter(end)) {
    return FindLiteralMatches(text, start, end, ignoreCase, limit);
  }
  const std::optional<boost::regex> expression = CompilePattern(start, end, ignoreCase);
  if (!expression) return matches;

  const Text::const_iterator first = text.begin();
  const Text::const_iterator last = text.end();
  Text::const_iterator from = first;
  boost::match_results<Text::const_iterator> match;
  try {
    while (matches.size() < limit &&
           boost::regex_search(from, last, match, *expression, boost::match_default)) {
      const auto& group = match[1];
      if (group.matched) {
        matches.push_back({static_cast<std::size_t>(group.first - first),
                           static_cast<std::size_t>(group.length())});
      } else {
        matches.push_back({});
      }

      const Text::const_iterator matchEnd = match[0].second;
      if (matchEnd == first) break;  // an empty match at the very start ends the search
      if (match[0].first != matchEnd) {
        from = matchEnd;
      } else {
        // An empty match elsewhere would be found again from the same place: move one
        // byte on so the search cannot loop.
        if (matchEnd == last) break;
        from = matchEnd + 1;
      }
    }
  } catch (const std::exception&) {
    // Boost gave up on this search (its limit on matching work or memory; 1.74 throws
    // std::runtime_error for that). The matches found before it count.
  }
  return matches;
}

Text GroupText(const Text& text, const GroupSpan& span) {
  return text.substr(span.offset, span.length);
}

}  // namespace

Text ExtractFirst(const Text& text, const Text& start, const Text& end, int occurrence) {
  if (occurrence == 0) occurrence = 1;
  if (occurrence < 0) return Text();
  const auto wanted = static_cast<std::size_t>(occurrence);
  const std::vector<GroupSpan> matches = FindMatches(text, start, end, true, wanted);
  if (matches.size() < wanted) return Text();
  return GroupText(text, matches[wanted - 1]);
}

void ExtractAll(const Text& text, const Text& start, const Text& end, TextArray& result,
                bool caseSensitive) {
  const std::vector<GroupSpan> matches = FindMatches(
      text, start, end, !caseSensitive, std::numeric_limits<std::size_t>::max());
  if (matches.empty()) {
    result.assign(1, Text());
    return;
  }
  result.reserve(result.size() + matches.size());
  for (const GroupSpan& span : matches) result.push_back(GroupText(text, span));
}

}  // namespace vantrel
