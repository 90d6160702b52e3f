/*
 * Reads request targets without decoding them first. RawParameter finds a parameter's raw value,
 * PercentDecode turns it into bytes, TextFromClientBytes turns those into UTF-8, and
 * NumberParameter turns a value into a clamped number; PercentEncode writes bytes back out for
 * links.
 */
#include "sites/raw_target.h"

#include <algorithm>
#include <charconv>

#include "text/code_page.h"

namespace vantrel::sites {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         c == '-' || c == '.' || c == '_' || c == '~';
}

bool IsValidUtf8(std::string_view bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    size_t follow = 0;
    // Continuation bytes, C0, C1 and F5 to FF cannot start a sequence.
    if (lead < 0x80) follow = 0;
    else if (lead >= 0xC2 && lead <= 0xDF) follow = 1;
    else if (lead >= 0xE0 && lead <= 0xEF) follow = 2;
    else if (lead >= 0xF0 && lead <= 0xF4) follow = 3;
    else return false;
    // A multibyte sequence cut off by the end of the text is invalid.
    if (i + follow >= bytes.size() && follow > 0) return false;
    for (size_t k = 1; k <= follow; ++k) {
      if ((static_cast<unsigned char>(bytes[i + k]) & 0xC0) != 0x80) return false;
    }
    i += follow + 1;
  }
  return true;
}

}  // namespace

std::string_view TargetPath(std::string_view target) {
  return target.substr(0, target.find('?'));
}

std::optional<std::string_view> RawParameter(std::string_view target, std::string_view name) {
  const auto question = target.find('?');
  if (question == std::string_view::npos) return std::nullopt;
  std::string_view rest = target.substr(question + 1);
  while (true) {
    const auto amp = rest.find('&');
    std::string_view field = rest.substr(0, amp);
    while (field.starts_with("amp;")) field.remove_prefix(4);
    const auto equals = field.find('=');
    // The name must match the whole key, so a search for "p" skips "page=3".
    if (field.substr(0, equals) == name) {
      // A field without "=" counts as present with an empty value.
      return equals == std::string_view::npos ? std::string_view() : field.substr(equals + 1);
    }
    if (amp == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(amp + 1);
  }
}

std::string PercentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // A "%" not followed by two hex digits is copied as it stands: "%zz" stays "%zz".
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = HexValue(text[i + 1]);
      const int low = HexValue(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

std::string PercentEncode(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 3);
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (IsUnreserved(byte)) {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    }
  }
  return out;
}

std::string TextFromClientBytes(const std::string& bytes) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string asGbk = GbkToUtf8(bytes);
  // The bytes are taken as UTF-8 already only when reading them as code page 936 produced
  // kReplacement and they also form valid UTF-8.
  if (asGbk.find(kReplacement) != std::string::npos && IsValidUtf8(bytes)) return bytes;
  return asGbk;
}

long NumberParameter(std::string_view target, std::string_view name, long fallback, long low,
                     long high) {
  const auto raw = RawParameter(target, name);
  if (!raw) return fallback;
  long value = 0;
  const auto [end, error] = std::from_chars(raw->data(), raw->data() + raw->size(), value);
  // A value with no leading digits, a leading "+", or one too large for long falls back instead of
  // being clamped: "p=99999999999999999999" gives `fallback`, while "p=12abc" reads 12.
  if (error != std::errc() || end == raw->data()) return fallback;
  return std::clamp(value, low, high);
}

}  // namespace vantrel::sites
