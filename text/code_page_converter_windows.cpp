// The code page converters on Windows: MultiByteToWideChar and WideCharToMultiByte. They
// are given only what they convert alike everywhere; the rest is replaced here as the
// interface says, where their own handling (as seen under Wine 8) would differ:
// - a malformed UTF-8 sequence: Wine gives one U+FFFD for a lead byte and whatever
//   continuation bytes follow it (so "\xED\xA0\x80" gives two, not three) and at the end of
//   the input swallows the bytes a cut sequence lacks, ASCII ones too;
// - a code page 936 lead byte without a trail byte: Windows gives "?" (its default
//   character) for it and the byte after it, which is lost;
// - a character beyond the Basic Multilingual Plane: Windows' code page tables replace
//   each of its two UTF-16 units, so one character would become "??";
// - an unpaired surrogate in UTF-8: Windows writes U+FFFD where the interface has "?";
// - a character the code page lacks: with flags 0 Windows writes a similar character
//   where it has one (best fit: "²" as "2", "¦" as "|", "À" as "à"), not the "?".
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "text/code_page_converter.h"

#include <climits>

#include "text/utf8.h"

namespace vantrel {
namespace {

constexpr unsigned kUtf8 = CP_UTF8;
constexpr unsigned kGbk = 936;
constexpr char kSubstitute = '?';
constexpr char16_t kReplacement = 0xFFFD;

// The length of the well-formed code page 936 sequence at the start of `bytes`, as
// Utf8SequenceLength: a lead byte needs a trail byte, a single byte stands alone.
// The table maps every such pair.
std::size_t GbkSequenceLength(std::string_view bytes, std::size_t& malformed) {
  malformed = 1;
  const auto lead = static_cast<unsigned char>(bytes[0]);
  if (lead < 0x81 || lead > 0xFE) return 1;
  if (bytes.size() < 2) return 0;
  const auto trail = static_cast<unsigned char>(bytes[1]);
  return trail >= 0x40 && trail <= 0xFE && trail != 0x7F ? 2 : 0;
}

// Appends the converter's UTF-16 for `bytes`, all of them well formed.
void AppendDecoded(std::u16string& out, std::string_view bytes, unsigned codePage) {
  if (bytes.empty()) return;
  const std::size_t at = out.size();
  out.resize(at + bytes.size());  // never more units than bytes
  const int count = ::MultiByteToWideChar(codePage, 0, bytes.data(), static_cast<int>(bytes.size()),
                                          reinterpret_cast<wchar_t*>(out.data() + at), static_cast<int>(bytes.size()));
  out.resize(at + static_cast<std::size_t>(count));
}

// Appends the converter's bytes for `wide`: no surrogate in it, but pairs in UTF-8.
void AppendEncoded(Text& out, std::u16string_view wide, unsigned codePage) {
  if (wide.empty()) return;
  const DWORD flags = codePage == kUtf8 ? 0 : WC_NO_BEST_FIT_CHARS;
  const auto* units = reinterpret_cast<const wchar_t*>(wide.data());
  const int length = static_cast<int>(wide.size());
  const int count = ::WideCharToMultiByte(codePage, flags, units, length, nullptr, 0, nullptr, nullptr);
  if (count <= 0) return;
  const std::size_t at = out.size();
  out.resize(at + static_cast<std::size_t>(count));
  ::WideCharToMultiByte(codePage, flags, units, length, out.data() + at, count, nullptr, nullptr);
}

bool IsHighSurrogate(char16_t unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}

bool IsLowSurrogate(char16_t unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

}  // namespace

std::u16string DecodeCodePage(std::string_view bytes, unsigned codePage) {
  if (bytes.empty() || bytes.size() > INT_MAX || !::IsValidCodePage(codePage)) return std::u16string();
  const bool utf8 = codePage == kUtf8;
  const bool gbk = codePage == kGbk;
  std::u16string out;
  out.reserve(bytes.size());
  // Well-formed stretches go to the converter whole; each malformed part is one U+FFFD.
  // Other code pages go to the converter as they are.
  std::size_t stretch = 0;
  std::size_t at = 0;
  while (at < bytes.size()) {
    std::size_t malformed = 1;
    const std::string_view rest = bytes.substr(at);
    const std::size_t length = utf8  ? Utf8SequenceLength(rest, malformed)
                               : gbk ? GbkSequenceLength(rest, malformed)
                                     : 1;
    if (length != 0) {
      at += length;
      continue;
    }
    AppendDecoded(out, bytes.substr(stretch, at - stretch), codePage);
    out += kReplacement;
    at += malformed;
    stretch = at;
  }
  AppendDecoded(out, bytes.substr(stretch), codePage);
  return out;
}

Text EncodeCodePage(std::u16string_view wide, unsigned codePage) {
  if (wide.empty() || wide.size() > INT_MAX / 4 || !::IsValidCodePage(codePage)) return Text();
  const bool utf8 = codePage == kUtf8;
  Text out;
  // Stretches the converter handles alike go to it whole; a character beyond the plane is
  // one "?" but in UTF-8, an unpaired surrogate is one "?".
  std::size_t stretch = 0;
  std::size_t at = 0;
  while (at < wide.size()) {
    const char16_t unit = wide[at];
    const bool paired = IsHighSurrogate(unit) && at + 1 < wide.size() && IsLowSurrogate(wide[at + 1]);
    if (paired && utf8) {
      at += 2;
      continue;
    }
    if (!IsHighSurrogate(unit) && !IsLowSurrogate(unit)) {
      ++at;
      continue;
    }
    AppendEncoded(out, wide.substr(stretch, at - stretch), codePage);
    out += kSubstitute;
    at += paired ? 2 : 1;
    stretch = at;
  }
  AppendEncoded(out, wide.substr(stretch), codePage);
  return out;
}

}  // namespace vantrel
