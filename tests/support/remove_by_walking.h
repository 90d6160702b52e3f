#pragma once
// The plain form of removing a text, for checking RemoveText against: at every character
// boundary of code page 936, remove an occurrence or keep one character. Slow and plainly
// right. Header-only, so the fuzz build can use it without the test libraries.

#include "text/text.h"

namespace vantrel::testing {

inline Text RemoveByWalking(const Text& text, const Text& needle) {
  if (needle.empty()) return text;
  Text result;
  std::size_t position = 0;
  while (position < text.size()) {
    if (text.compare(position, needle.size(), needle) == 0) {
      position += needle.size();
      continue;
    }
    const auto byte = static_cast<unsigned char>(text[position]);
    const std::size_t length = byte >= 0x81 && byte <= 0xFE && position + 1 < text.size() ? 2 : 1;
    result.append(text, position, length);
    position += length;
  }
  return result;
}

}  // namespace vantrel::testing
