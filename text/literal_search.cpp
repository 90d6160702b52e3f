/*
 * Finds a fixed byte string by screening each candidate place on the needle's first and last bytes
 * before comparing the whole needle. With ignoreCase the needle is kept in lower case and each
 * text byte is lowered as it is compared. The constructor sets both anchors; Find uses SSE2 to
 * screen sixteen places per step and a byte loop for the rest.
 */
#include "text/literal_search.h"

#include <cstring>

#include "text/ascii.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vantrel {
namespace {

constexpr bool IsAsciiLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

}  // namespace

LiteralSearch::LiteralSearch(std::string_view needle, bool ignoreCase)
    : needle_(ignoreCase ? LowerAscii(needle) : std::string(needle)), ignoreCase_(ignoreCase) {
  // An empty needle leaves both anchors at zero; Find returns before it reads them.
  if (needle_.empty()) return;
  first_ = AnchorFor(needle_.front());
  last_ = AnchorFor(needle_.back());
}

LiteralSearch::Anchor LiteralSearch::AnchorFor(char c) const {
  // 'A' (0x41) | 0x20 is 'a' (0x61), so both cases fit value 0x61; other bytes get mask 0 and fit
  // only themselves.
  if (ignoreCase_ && IsAsciiLetter(c)) return {static_cast<unsigned char>(c | 0x20), 0x20};
  return {static_cast<unsigned char>(c), 0};
}

bool LiteralSearch::StandsAt(const char* at) const {
  if (!ignoreCase_) return std::memcmp(at, needle_.data(), needle_.size()) == 0;
  for (std::size_t i = 0; i < needle_.size(); ++i) {
    if (LowerAscii(at[i]) != needle_[i]) return false;
  }
  return true;
}

std::size_t LiteralSearch::Find(std::string_view text, std::size_t from) const {
  const std::size_t length = needle_.size();
  if (from > text.size()) return std::string_view::npos;
  if (length == 0) return from;
  // Comparing the remaining room instead of from + length cannot overflow.
  if (text.size() - from < length) return std::string_view::npos;
  const char* const base = text.data();
  const std::size_t lastStart = text.size() - length;
  std::size_t at = from;
#if defined(__SSE2__)
  // Sixteen candidate places at a time: the needle's first and last bytes must both fit
  // before the whole needle is compared, which leaves few candidates even in markup where
  // either byte alone is common.
  const __m128i firstValue = _mm_set1_epi8(static_cast<char>(first_.value));
  const __m128i firstMask = _mm_set1_epi8(static_cast<char>(first_.mask));
  const __m128i lastValue = _mm_set1_epi8(static_cast<char>(last_.value));
  const __m128i lastMask = _mm_set1_epi8(static_cast<char>(last_.mask));
  // at + 15 <= lastStart keeps the second load's last byte, at + length + 14, inside the text.
  // Example: 40 bytes and a 5-byte needle give lastStart 35, blocks at 0 and 16, then bytes 32 to
  // 35.
  for (; at + 15 <= lastStart; at += 16) {
    const __m128i firsts = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + at));
    const __m128i lasts = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + at + length - 1));
    const __m128i fit = _mm_and_si128(_mm_cmpeq_epi8(_mm_or_si128(firsts, firstMask), firstValue),
                                      _mm_cmpeq_epi8(_mm_or_si128(lasts, lastMask), lastValue));
    for (auto candidates = static_cast<unsigned>(_mm_movemask_epi8(fit)); candidates != 0;
         candidates &= candidates - 1) {
      // The lowest set bit comes first, so candidates are tried in text order and the first full
      // match is the leftmost.
      const std::size_t candidate = at + static_cast<std::size_t>(__builtin_ctz(candidates));
      if (StandsAt(base + candidate)) return candidate;
    }
  }
#endif
  for (; at <= lastStart; ++at) {
    if (Fits(first_, base[at]) && Fits(last_, base[at + length - 1]) && StandsAt(base + at)) return at;
  }
  return std::string_view::npos;
}

}  // namespace vantrel
