#include "text/remove_text.h"

namespace vantrel {
namespace {

bool IsLeadByte(char byte) {
  const auto value = static_cast<unsigned char>(byte);
  return value >= 0x81 && value <= 0xFE;
}

}  // namespace

Text RemoveText(const Text& text, const Text& needle) {
  if (needle.empty()) return text;
  Text result;
  result.reserve(text.size());
  std::size_t position = 0;
  while (position < text.size()) {
    if (text.compare(position, needle.size(), needle) == 0) {
      position += needle.size();
      continue;
    }
    // A lead byte with a byte after it starts a double-byte character: keep both, so
    // the search never starts on the second byte. A lead byte at the very end is a byte.
    const std::size_t characterLength =
        IsLeadByte(text[position]) && position + 1 < text.size() ? 2 : 1;
    result.append(text, position, characterLength);
    position += characterLength;
  }
  return result;
}

}  // namespace vantrel
