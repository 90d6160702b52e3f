#include "text/extract.h"

#include <boost/regex.hpp>

#include <algorithm>
#include <exception>
#include <limits>
#include <locale>
#include <optional>
#include <vector>

namespace vantrel {
namespace {

// Where group 1 of one match lies in the searched text. A group that took no part in the
// match is the empty stretch.
struct GroupSpan {
  std::size_t offset = 0;
  std::size_t length = 0;
};

// Boost 1.74's parser, after a possessive repeat ("a++", "a*+", "a?+", "a{2}+", "a+?+"),
// skips the "(?#...)" comments that follow it in a loop that never ends when the next
// thing after them is neither the end of the pattern, "(" nor another repeat. Such a
// pattern is refused before it is compiled, as one that does not compile. The scan below
// reads the pattern as that parser does wherever it matters: escapes, "\Q...\E", sets and
// comments hide what looks like a repeat. Where it cannot tell whether blanks count (a
// pattern with an "x" option group), it refuses the pattern if either reading hangs.
namespace parser_hang {

bool IsParserBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// Whether an option group such as "(?x)" or "(?ix:" may switch on the mode in which
// blanks are skipped ("(?-x)" only switches it off).
bool MayUseExtendedMode(const Text& pattern) {
  for (auto at = pattern.find("(?"); at != Text::npos; at = pattern.find("(?", at + 1)) {
    for (std::size_t i = at + 2; i < pattern.size() && Text("imsx").find(pattern[i]) != Text::npos; ++i) {
      if (pattern[i] == 'x') return true;
    }
  }
  return false;
}

bool StartsComment(const Text& pattern, std::size_t at) {
  return at + 2 < pattern.size() && pattern.compare(at, 3, "(?#") == 0;
}

// Past the ")" that ends the comment at `at`; comments have no escapes.
std::size_t SkipComment(const Text& pattern, std::size_t at) {
  const auto close = pattern.find(')', at);
  return close == Text::npos ? pattern.size() : close + 1;
}

// Past the escape at `at` ("\\"): one character, a "{...}" argument, or "\Q...\E".
std::size_t SkipEscape(const Text& pattern, std::size_t at) {
  const std::size_t size = pattern.size();
  if (at + 1 >= size) return size;
  const char kind = pattern[at + 1];
  if (kind == 'Q') {
    const auto end = pattern.find("\\E", at + 2);
    return end == Text::npos ? size : end + 2;
  }
  if (kind == 'c') return std::min(size, at + 3);
  if (Text("xpPNgk").find(kind) != Text::npos && at + 2 < size && pattern[at + 2] == '{') {
    const auto close = pattern.find('}', at + 3);
    return close == Text::npos ? size : close + 1;
  }
  return at + 2;
}

// Past the set that opens at `at` ("["): a "]" first in the set is a member, and
// "[:alpha:]", "[.a.]", "[=a=]" and escapes are members too.
std::size_t SkipSet(const Text& pattern, std::size_t at) {
  const std::size_t size = pattern.size();
  std::size_t i = at + 1;
  if (i < size && pattern[i] == '^') ++i;
  if (i < size && pattern[i] == ']') ++i;
  while (i < size && pattern[i] != ']') {
    if (pattern[i] == '\\') {
      i += 2;
    } else if (pattern[i] == '[' && i + 1 < size && Text(":.=").find(pattern[i + 1]) != Text::npos) {
      const auto close = pattern.find(Text{pattern[i + 1], ']'}, i + 2);
      i = close == Text::npos ? i + 1 : close + 2;
    } else {
      ++i;
    }
  }
  return std::min(size, i + 1);
}

// Past the repeat operator at `at` ("*", "+", "?" or "{2}", "{2,}", "{2,5}", blanks
// allowed inside the braces), or npos. A brace without a leading count is a literal.
std::size_t RepeatEnd(const Text& pattern, std::size_t at) {
  const char c = pattern[at];
  if (c == '*' || c == '+' || c == '?') return at + 1;
  if (c != '{') return Text::npos;
  std::size_t i = at + 1;
  while (i < pattern.size() && IsParserBlank(pattern[i])) ++i;
  if (i >= pattern.size() || !IsDigit(pattern[i])) return Text::npos;
  while (i < pattern.size() && (IsDigit(pattern[i]) || pattern[i] == ',' || IsParserBlank(pattern[i]))) ++i;
  return i < pattern.size() && pattern[i] == '}' ? i + 1 : Text::npos;
}

// The parser's loop over the comments behind a possessive repeat, from `at`, with
// blanks skipped or not.
bool CommentLoopNeverEnds(const Text& pattern, std::size_t at, bool skipBlanks) {
  bool skippedComment = false;
  for (;;) {
    if (skipBlanks) {
      while (at < pattern.size() && IsParserBlank(pattern[at])) ++at;
    }
    if (at >= pattern.size() || Text("*+?{").find(pattern[at]) != Text::npos) return false;
    if (!StartsComment(pattern, at)) return skippedComment && pattern[at] != '(';
    at = SkipComment(pattern, at);
    skippedComment = true;
  }
}

// Whether a repeat operator ending before `at` is made possessive and then hangs the
// parser. In a pattern that may switch the "x" mode on or off, both modes are tried.
bool PossessiveRepeatHangs(const Text& pattern, std::size_t at, bool mayBeExtended) {
  for (const bool skipBlanks : {false, true}) {
    if (skipBlanks && !mayBeExtended) break;
    std::size_t i = at;
    if (skipBlanks) {
      while (i < pattern.size() && IsParserBlank(pattern[i])) ++i;
    }
    if (i < pattern.size() && pattern[i] == '?') ++i;
    if (i < pattern.size() && pattern[i] == '+' && CommentLoopNeverEnds(pattern, i + 1, skipBlanks)) {
      return true;
    }
  }
  return false;
}

}  // namespace parser_hang

bool HangsTheParser(const Text& pattern) {
  using namespace parser_hang;
  if (pattern.find("(?#") == Text::npos) return false;
  const bool mayBeExtended = MayUseExtendedMode(pattern);
  const std::size_t size = pattern.size();
  std::size_t i = 0;
  while (i < size) {
    const char c = pattern[i];
    if (c == '\\') {
      i = SkipEscape(pattern, i);
    } else if (c == '[') {
      i = SkipSet(pattern, i);
    } else if (StartsComment(pattern, i)) {
      i = SkipComment(pattern, i);
    } else if (c == '(' && i + 1 < size && (pattern[i + 1] == '?' || pattern[i + 1] == '*')) {
      i += 2;  // a group's own syntax, not a repeat
    } else if (const std::size_t end = RepeatEnd(pattern, i); end != Text::npos) {
      if (PossessiveRepeatHangs(pattern, end, mayBeExtended)) return true;
      i = end;
    } else {
      ++i;
    }
  }
  return false;
}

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
  for (const GroupSpan& span : matches) result.push_back(GroupText(text, span));
}

}  // namespace vantrel
