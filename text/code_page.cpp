#include "text/code_page.h"

#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "text/code_page_converter.h"

namespace vantrel {
namespace {

// The code page the converters are given. There is no system ANSI code page here: code
// page 0 is the program's own, 936, so results never depend on the system's settings.
unsigned ConverterCodePage(unsigned codePage) {
  return codePage == kAnsiCodePage ? kGbkCodePage : codePage;
}

// The conversions read their input up to its first NUL, as NUL-terminated input did.
std::size_t LengthToNul(const Text& text) { return std::strlen(text.c_str()); }

std::size_t LengthToNul(const WideBuffer& wide) {
  const std::size_t nul = wide.find(u'\0');
  return nul == WideBuffer::npos ? wide.size() : nul;
}

// The code page 936 bytes of every character of the Basic Multilingual Plane from U+0080
// on, by code point, as the converter gives them in a conversion of all of them in a row:
// one byte b as b, two bytes as lead * 256 + trail. Each character comes out as one
// character of the code page (its own or the "?"), which its first byte tells the length
// of; should the output not split so, the table stays empty and the converter handles all
// text itself. Made once.
const std::vector<std::uint16_t>& CodePage936OfBmp() {
  static const std::vector<std::uint16_t> table = [] {
    std::vector<std::uint16_t> entries(0x10000, 0);
    std::u16string characters;
    for (char32_t character = 0x80; character <= 0xFFFF; ++character) {
      if (character < 0xD800 || character > 0xDFFF) characters.push_back(static_cast<char16_t>(character));
    }
    const Text bytes = EncodeCodePage(characters, kGbkCodePage);
    std::size_t at = 0;
    for (const char16_t character : characters) {
      const auto lead = static_cast<unsigned char>(bytes[at]);
      const std::size_t length = lead >= 0x81 && lead <= 0xFE ? 2 : 1;
      if (at + length > bytes.size()) return std::vector<std::uint16_t>(0x10000, 0);
      entries[character] =
          length == 1 ? lead : static_cast<std::uint16_t>(lead << 8 | static_cast<unsigned char>(bytes[at + 1]));
      at += length;
    }
    if (at != bytes.size()) return std::vector<std::uint16_t>(0x10000, 0);
    return entries;
  }();
  return table;
}

constexpr bool IsContinuation(unsigned char byte) {
  return (byte & 0xC0) == 0x80;
}

// The character of the well-formed UTF-8 sequence of two or three bytes at `bytes`; 0 for
// anything else (ASCII, a malformed or cut sequence, an encoded surrogate, four bytes).
char32_t WellFormedBmpCharacter(const unsigned char* bytes, std::size_t available) {
  const unsigned char lead = bytes[0];
  if (lead >= 0xC2 && lead <= 0xDF) {
    if (available < 2 || !IsContinuation(bytes[1])) return 0;
    return static_cast<char32_t>((lead & 0x1F) << 6 | (bytes[1] & 0x3F));
  }
  if (lead >= 0xE0 && lead <= 0xEF) {
    if (available < 3 || !IsContinuation(bytes[1]) || !IsContinuation(bytes[2])) return 0;
    const auto character = static_cast<char32_t>((lead & 0x0F) << 12 | (bytes[1] & 0x3F) << 6 | (bytes[2] & 0x3F));
    if (character < 0x800 || (character >= 0xD800 && character <= 0xDFFF)) return 0;
    return character;
  }
  return 0;
}

constexpr std::size_t Utf8Length(char32_t character) {
  return character < 0x800 ? 2 : 3;
}

}  // namespace

WideBuffer ToWide(const Text& text, std::optional<unsigned> codePage) {
  return DecodeCodePage(std::string_view(text.data(), LengthToNul(text)),
                        ConverterCodePage(codePage.value_or(kUtf8CodePage)));
}

Text ToNarrow(const WideBuffer& wide, std::optional<unsigned> codePage) {
  return EncodeCodePage(std::u16string_view(wide.data(), LengthToNul(wide)),
                        ConverterCodePage(codePage.value_or(kAnsiCodePage)));
}

Text Utf8ToAnsi(Text text) {
  // Converted where it stands, so a large page needs no second buffer: code page 936 never
  // needs more bytes than UTF-8 for the same characters, and the converter's replacements
  // take one byte for at least one byte of input, so what is written never overtakes what
  // is still to be read.
  text.resize(LengthToNul(text));
  const std::vector<std::uint16_t>& table = CodePage936OfBmp();
  auto* bytes = reinterpret_cast<unsigned char*>(text.data());
  std::size_t size = text.size();
  std::size_t written = 0;
  std::size_t at = 0;
  while (at < size) {
    // ASCII stands for itself in both, eight bytes at a time where it can.
    for (std::uint64_t word; at + 8 <= size; at += 8, written += 8) {
      std::memcpy(&word, bytes + at, 8);
      if (word & 0x8080808080808080u) break;
      std::memcpy(bytes + written, &word, 8);
    }
    while (at < size && bytes[at] < 0x80) bytes[written++] = bytes[at++];
    if (at == size) break;

    // A well-formed character of two or three bytes, looked up.
    const char32_t character = WellFormedBmpCharacter(bytes + at, size - at);
    const std::uint16_t entry = character == 0 ? 0 : table[character];
    if (entry > 0xFF) {
      at += Utf8Length(character);
      bytes[written++] = static_cast<unsigned char>(entry >> 8);
      bytes[written++] = static_cast<unsigned char>(entry & 0xFF);
      continue;
    }
    if (entry != 0) {
      at += Utf8Length(character);
      bytes[written++] = static_cast<unsigned char>(entry);
      continue;
    }

    // Anything else (a malformed sequence, a character beyond the plane) goes through the
    // converter up to the next ASCII byte, where every sequence ends, so it is replaced
    // exactly as in a conversion of the whole text.
    std::size_t stretchEnd = at;
    while (stretchEnd < size && bytes[stretchEnd] >= 0x80) ++stretchEnd;
    const Text piece = ToNarrow(ToWide(text.substr(at, stretchEnd - at)), kGbkCodePage);
    if (written + piece.size() > stretchEnd) {
      // Longer than what it replaces, against the rule above: the rest moves up to make room.
      text.replace(written, stretchEnd - written, piece);
      bytes = reinterpret_cast<unsigned char*>(text.data());
      size = text.size();
      written = at = written + piece.size();
      continue;
    }
    std::memcpy(bytes + written, piece.data(), piece.size());
    written += piece.size();
    at = stretchEnd;
  }
  text.resize(written);
  return text;
}

std::u16string GbkToUtf16(const Text& text) {
  return ToWide(text, kGbkCodePage);
}

Text Utf16ToGbk(const std::u16string& text) {
  return ToNarrow(text, kGbkCodePage);
}

std::string GbkToUtf8(const Text& text) {
  return ToNarrow(ToWide(text, kGbkCodePage), kUtf8CodePage);
}

Text Utf8ToGbk(const std::string& text) {
  return Utf8ToAnsi(text);
}

}  // namespace vantrel
