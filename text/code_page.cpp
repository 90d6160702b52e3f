#include "text/code_page.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

namespace vantrel {
namespace {

struct ConverterCloser {
  void operator()(UConverter* converter) const { ucnv_close(converter); }
};
using Converter = std::unique_ptr<UConverter, ConverterCloser>;

// ICU's name for a Windows code page. "windows-936-2000" is Windows' own table for 936
// (0x80 is the euro sign), unlike ICU's plain "GBK".
std::string ConverterName(unsigned codePage) {
  switch (codePage) {
    case kAnsiCodePage:
    case kGbkCodePage:
      return "windows-936-2000";
    case kUtf8CodePage:
      return "UTF-8";
    default:
      return "windows-" + std::to_string(codePage);
  }
}

// A converter of our own per call: a UConverter keeps conversion state and must not be
// shared between threads. Empty when ICU does not know the code page. Both directions
// substitute rather than stop: invalid input decodes to U+FFFD (ICU's default), and a
// character the code page cannot represent encodes to one "?" per code point.
// ICU's own substitution skips default-ignorable characters (a byte-order mark, a soft
// hyphen, a variation selector) without a trace; every character the code page lacks
// becomes the substitute here, as the Windows converters do.
void SubstituteEveryUnmappable(const void*, UConverterFromUnicodeArgs* args, const UChar*, int32_t,
                               UChar32, UConverterCallbackReason reason, UErrorCode* status) {
  if (reason > UCNV_IRREGULAR) return;
  *status = U_ZERO_ERROR;
  ucnv_cbFromUWriteSub(args, 0, status);
}

Converter OpenConverter(unsigned codePage) {
  UErrorCode status = U_ZERO_ERROR;
  Converter converter(ucnv_open(ConverterName(codePage).c_str(), &status));
  if (U_FAILURE(status)) return nullptr;
  ucnv_setSubstChars(converter.get(), "?", 1, &status);
  ucnv_setFromUCallBack(converter.get(), SubstituteEveryUnmappable, nullptr, nullptr, nullptr, &status);
  if (U_FAILURE(status)) return nullptr;
  return converter;
}

// The conversions read their input up to its first NUL, as NUL-terminated input did.
std::size_t LengthToNul(const Text& text) { return std::strlen(text.c_str()); }

std::size_t LengthToNul(const WideBuffer& wide) {
  const std::size_t nul = wide.find(u'\0');
  return nul == WideBuffer::npos ? wide.size() : nul;
}

// Runs an ICU buffer conversion with room guessed by the caller; if ICU reports that the
// output needs more, it has told us how much, and the conversion runs once more with
// that room. So any input fits, however badly formed.
template <typename Output, typename Convert>
Output ConvertWithRoom(std::size_t room, Convert convert) {
  Output output(room, typename Output::value_type{});
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = convert(output.data(), static_cast<int32_t>(output.size()), status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    output.assign(static_cast<std::size_t>(length), typename Output::value_type{});
    status = U_ZERO_ERROR;
    length = convert(output.data(), static_cast<int32_t>(output.size()), status);
  }
  if (U_FAILURE(status)) return Output();
  output.resize(static_cast<std::size_t>(length));
  return output;
}

// The code page 936 bytes of every character of the Basic Multilingual Plane from U+0080
// on, by code point, as the converter gives them in a conversion of all of them in a row:
// one byte b as b, two bytes as lead * 256 + trail. 0 where a character did not come out as
// one or two bytes of its own (the converter then handles the text itself). Made once.
const std::vector<std::uint16_t>& CodePage936OfBmp() {
  static const std::vector<std::uint16_t> table = [] {
    std::vector<std::uint16_t> entries(0x10000, 0);
    const Converter converter = OpenConverter(kGbkCodePage);
    if (!converter) return entries;
    std::u16string characters;
    for (char32_t character = 0x80; character <= 0xFFFF; ++character) {
      if (character < 0xD800 || character > 0xDFFF) characters.push_back(static_cast<char16_t>(character));
    }
    // Room for four bytes a character; `offsets` tells which character each byte came from.
    std::string bytes(characters.size() * 4, '\0');
    std::vector<int32_t> offsets(bytes.size(), -1);
    char* target = bytes.data();
    const UChar* source = characters.data();
    UErrorCode status = U_ZERO_ERROR;
    ucnv_fromUnicode(converter.get(), &target, bytes.data() + bytes.size(), &source,
                     characters.data() + characters.size(), offsets.data(), true, &status);
    if (U_FAILURE(status)) return entries;
    const auto produced = static_cast<std::size_t>(target - bytes.data());
    for (std::size_t first = 0; first < produced;) {
      std::size_t next = first + 1;
      while (next < produced && offsets[next] == offsets[first]) ++next;
      if (offsets[first] >= 0) {
        const char16_t character = characters[static_cast<std::size_t>(offsets[first])];
        const auto lead = static_cast<unsigned char>(bytes[first]);
        if (next - first == 1 && lead != 0) entries[character] = lead;
        if (next - first == 2 && lead >= 0x81) {
          entries[character] = static_cast<std::uint16_t>(lead << 8 | static_cast<unsigned char>(bytes[first + 1]));
        }
      }
      first = next;
    }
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
  const std::size_t length = LengthToNul(text);
  if (length == 0) return WideBuffer();
  Converter converter = OpenConverter(codePage.value_or(kUtf8CodePage));
  if (!converter) return WideBuffer();
  // Neither UTF-8 nor code page 936 yields more UTF-16 units than there are bytes.
  return ConvertWithRoom<WideBuffer>(length, [&](char16_t* out, int32_t room, UErrorCode& status) {
    return ucnv_toUChars(converter.get(), out, room, text.data(), static_cast<int32_t>(length),
                         &status);
  });
}

Text ToNarrow(const WideBuffer& wide, std::optional<unsigned> codePage) {
  const std::size_t length = LengthToNul(wide);
  if (length == 0) return Text();
  Converter converter = OpenConverter(codePage.value_or(kAnsiCodePage));
  if (!converter) return Text();
  const std::size_t maxBytes =
      UCNV_GET_MAX_BYTES_FOR_STRING(length, ucnv_getMaxCharSize(converter.get()));
  return ConvertWithRoom<Text>(maxBytes, [&](char* out, int32_t room, UErrorCode& status) {
    return ucnv_fromUChars(converter.get(), out, room, wide.data(), static_cast<int32_t>(length),
                           &status);
  });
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
