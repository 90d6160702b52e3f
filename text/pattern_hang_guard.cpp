#include "text/pattern_hang_guard.h"

#include <algorithm>

namespace vantrel {
namespace {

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

// Past a group name that opens at `at` with "<" or "'" (or after "(?&"): the parser reads
// everything up to its closing ">", "'" or ")" as the name, "[" included.
std::size_t SkipName(const Text& pattern, std::size_t at) {
  const char open = pattern[at];
  const char close = open == '<' ? '>' : open == '\'' ? '\'' : ')';
  const auto end = pattern.find(close, at + 1);
  return end == Text::npos ? pattern.size() : end + 1;
}

// Past the opening of the group at `at` ("(?" or "(*"), with the name of a named group,
// a reference to one ("(?&name)") or a condition on one ("(?(<name>)").
std::size_t SkipGroupOpening(const Text& pattern, std::size_t at) {
  const std::size_t size = pattern.size();
  std::size_t i = at + 2;
  if (pattern[at + 1] != '?' || i >= size) return i;
  if (pattern[i] == '(') ++i;
  if (i >= size) return i;
  const bool lookBehind = pattern[i] == '<' && i + 1 < size && (pattern[i + 1] == '=' || pattern[i + 1] == '!');
  if ((pattern[i] == '<' && !lookBehind) || pattern[i] == '\'' || pattern[i] == '&') return SkipName(pattern, i);
  return at + 2;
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
  if ((kind == 'k' || kind == 'g') && at + 2 < size && (pattern[at + 2] == '<' || pattern[at + 2] == '\'')) {
    return SkipName(pattern, at + 2);
  }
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

}  // namespace

bool HangsTheParser(const Text& pattern) {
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
      i = SkipGroupOpening(pattern, i);  // a group's own syntax, not a repeat
    } else if (const std::size_t end = RepeatEnd(pattern, i); end != Text::npos) {
      if (PossessiveRepeatHangs(pattern, end, mayBeExtended)) return true;
      i = end;
    } else {
      ++i;
    }
  }
  return false;
}

}  // namespace vantrel
