/*
 * Percent-encodes chosen bytes of a request target or header value: PercentEncode walks the input
 * and writes each byte its predicate picks as "%" plus two upper-case hex digits, copying every
 * other byte as it is.
 */
#include "net/url_encoding.h"

namespace vantrel {
namespace {

template <typename NeedsEncoding>
Text PercentEncode(const Text& in, NeedsEncoding needsEncoding) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  Text out;
  out.reserve(in.size());
  for (const char c : in) {
    const auto byte = static_cast<unsigned char>(c);
    if (needsEncoding(byte)) {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    } else {
      out += c;
    }
  }
  return out;
}

bool IsControl(unsigned char byte) {
  return byte < 0x20 || byte == 0x7F;
}

}  // namespace

Text EncodeRequestTarget(const Text& target) {
  return PercentEncode(target, [](unsigned char b) { return IsControl(b) || b == ' ' || b > 0x7F; });
}

Text EncodeHeaderValue(const Text& value) {
  // Unlike the request target, spaces and bytes above 0x7F pass through here unchanged.
  return PercentEncode(value, IsControl);
}

}  // namespace vantrel
