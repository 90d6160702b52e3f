/*
 * Checks the UTF-8 sequence at the start of a byte view, narrowing the second byte's allowed range
 * after some lead bytes.
 */
#include "text/utf8.h"

namespace vantrel {

std::size_t Utf8SequenceLength(std::string_view bytes, std::size_t& malformed) {
  const auto lead = static_cast<unsigned char>(bytes[0]);
  malformed = 1;
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  // The increment resets the range to 0x80..0xBF, so a narrowed bound applies only to the second
  // byte.
  for (std::size_t i = 1; i < length; ++i, low = 0x80, high = 0xBF) {
    if (i >= bytes.size()) return 0;
    const auto byte = static_cast<unsigned char>(bytes[i]);
    if (byte < low || byte > high) return 0;
    // Counts accepted bytes: E0 A0 41 returns 0 with malformed 2.
    malformed = i + 1;
  }
  return length;
}

}  // namespace vantrel
