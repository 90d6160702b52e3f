#include "net/url.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string_view>

#include "text/ascii.h"

namespace vantrel {
namespace {

constexpr std::string_view kScheme = "http://";

// The text between the scheme (if "http://" starts the URL) and the next "/", port and
// user information included.
std::string_view HostPart(std::string_view url) {
  if (url.size() >= kScheme.size() && EqualIgnoringAsciiCase(url.substr(0, kScheme.size()), kScheme)) {
    url.remove_prefix(kScheme.size());
  }
  return url.substr(0, url.find('/'));
}

bool IsLeadByte(unsigned char byte) {
  return byte >= 0x81 && byte <= 0xFE;
}

// The single-byte form of a double-byte character of code page 936, or 0 when it has none.
char SingleByteForm(unsigned char lead, unsigned char trail) {
  if (lead == 0xA1) {
    switch (trail) {
      case 0xA1: return ' ';  // ideographic space
      case 0xAB: return '~';
      case 0xE7: return '$';
      default: return 0;
    }
  }
  // Row A3 holds the full-width forms of "!" to "~", except the yen sign and the overline
  // standing where "$" and "~" would be.
  if (lead == 0xA3 && trail >= 0xA1 && trail <= 0xFE && trail != 0xA4 && trail != 0xFE) {
    return static_cast<char>(trail - 0xA1 + '!');
  }
  return 0;
}

std::string ToSingleByteForms(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (IsLeadByte(byte) && i + 1 < text.size()) {
      const char single = SingleByteForm(byte, static_cast<unsigned char>(text[i + 1]));
      if (single != 0) {
        out += single;
      } else {
        out.append(text.substr(i, 2));
      }
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

bool IsBlank(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

// Reads a decimal floating-point number from the start of `text` the way the C library
// does in the "C" locale, but without hexadecimal, "inf" or "nan" forms: those read as 0.
double ReadDecimalNumber(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  const std::size_t start = i;
  std::size_t digits = 0;
  // Decimal exponent of the first significant digit, to tell overflow from underflow.
  long long magnitude = 0;
  bool significant = false;
  long long position = -1;
  while (i < text.size() && IsDigit(text[i])) {
    if (!significant && text[i] != '0') significant = true;
    if (significant) ++position;
    ++digits;
    ++i;
  }
  if (i < text.size() && text[i] == '.') {
    ++i;
    long long fractionIndex = 0;
    while (i < text.size() && IsDigit(text[i])) {
      --fractionIndex;
      if (!significant && text[i] != '0') {
        significant = true;
        position = fractionIndex;
      }
      ++digits;
      ++i;
    }
  }
  if (digits == 0) return 0.0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    std::size_t e = i + 1;
    bool negativeExponent = false;
    if (e < text.size() && (text[e] == '+' || text[e] == '-')) {
      negativeExponent = text[e] == '-';
      ++e;
    }
    if (e < text.size() && IsDigit(text[e])) {
      long long exponent = 0;
      while (e < text.size() && IsDigit(text[e])) {
        // Far beyond any double; stops the count from overflowing.
        if (exponent < 1'000'000) exponent = exponent * 10 + (text[e] - '0');
        ++e;
      }
      magnitude = negativeExponent ? -exponent : exponent;
      i = e;
    }
  }
  magnitude += position;
  double value = 0.0;
  const auto [end, error] = std::from_chars(text.data() + start, text.data() + i, value);
  (void)end;
  if (error == std::errc::result_out_of_range) {
    value = significant && magnitude >= 0 ? std::numeric_limits<double>::infinity() : 0.0;
  }
  return negative ? -value : value;
}

// Truncates toward zero. A value beyond the 32-bit range (an infinite one included)
// saturates at the nearer end of the range instead of being undefined.
std::int32_t TruncateTo32Bits(double value) {
  constexpr double kAboveMax = 2147483648.0;
  constexpr double kBelowMin = -2147483649.0;
  if (value >= kAboveMax) return std::numeric_limits<std::int32_t>::max();
  if (value <= kBelowMin) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(value);
}

}  // namespace

Text UrlHost(const Text& url) {
  std::string_view host = HostPart(url);
  host = host.substr(0, host.find(':'));
  Text out(host);
  for (std::size_t i = 0; i < out.size(); ++i) {
    // Both bytes of a double-byte character stay as they are, even a trail byte in A-Z.
    if (IsLeadByte(static_cast<unsigned char>(out[i]))) {
      ++i;
    } else {
      out[i] = LowerAscii(out[i]);
    }
  }
  return out;
}

std::int32_t UrlPort(const Text& url) {
  const std::string_view host = HostPart(url);
  const auto colon = host.find(':');
  const std::string_view portText = colon == std::string_view::npos ? "80" : host.substr(colon + 1);
  return TruncateTo32Bits(ReadDecimalNumber(ToSingleByteForms(portText)));
}

Text UrlPath(const Text& url) {
  const Text host = UrlHost(url);
  // The host comes out of the URL itself, so it is always found (an empty one at the start).
  std::size_t hostAt = 0;
  while (hostAt + host.size() <= url.size() &&
         !EqualIgnoringAsciiCase(std::string_view(url).substr(hostAt, host.size()), host)) {
    ++hostAt;
  }
  const auto slash = url.find('/', hostAt);
  return slash == Text::npos ? Text("/") : url.substr(slash);
}

}  // namespace vantrel
