#include "text/remove_text.h"

namespace vantrel {
namespace {

bool IsLeadByte(char byte) {
  const auto value = static_cast<unsigned char>(byte);
  return value >= 0x81 && value <= 0xFE;
}

// Where the character walk that starts at `position` first reaches or passes `target`.
// A lead byte with a byte after it starts a double-byte character, stepped over whole so
// that no occurrence starts on its second byte; a lead byte at the very end is a byte.
std::size_t WalkTo(const Text& text, std::size_t position, std::size_t target) {
  while (position < target) position += IsLeadByte(text[position]) && position + 1 < text.size() ? 2 : 1;
  return position;
}

}  // namespace

Text RemoveText(const Text& text, const Text& needle) {
  if (needle.empty()) return text;
  Text result;
  result.reserve(text.size());
  std::size_t kept = 0;      // start of the bytes not yet copied
  std::size_t position = 0;  // a character boundary
  // Jumps from one byte-wise occurrence to the next and keeps only those that start on a
  // character boundary, so long texts are not compared at every byte.
  for (std::size_t found = text.find(needle); found != Text::npos; found = text.find(needle, position)) {
    position = WalkTo(text, position, found);
    if (position != found) continue;  // the occurrence starts on a second byte
    result.append(text, kept, found - kept);
    position = found + needle.size();
    kept = position;
  }
  result.append(text, kept, Text::npos);
  return result;
}

}  // namespace vantrel
