#pragma once
// Re-encoding between UTF-8, UTF-16 and code page 936 (Windows' table: 0x80 is the euro sign).

#include <optional>
#include <string>

#include "text/text.h"

namespace vantrel {

// UTF-16 code units (host order); the terminator is implicit.
using WideBuffer = std::u16string;

// Code page numbers as the Windows converters name them. There is no system ANSI code
// page here: code page 0 stands for the program's own text code page, 936.
inline constexpr unsigned kAnsiCodePage = 0;
inline constexpr unsigned kGbkCodePage = 936;
inline constexpr unsigned kUtf8CodePage = 65001;

// Decodes text (up to its first NUL) from codePage (absent: UTF-8). Invalid input is
// replaced with U+FFFD, never refused.
WideBuffer ToWide(const Text& text, std::optional<unsigned> codePage = std::nullopt);

// Encodes UTF-16 into codePage (absent: code page 0, that is 936). What the code page
// cannot represent becomes "?", once per character.
Text ToNarrow(const WideBuffer& wide, std::optional<unsigned> codePage = std::nullopt);

// A UTF-8 page re-encoded into code page 936, in the storage of the text given.
Text Utf8ToAnsi(Text text);

// Conversions for the window boundary.
std::u16string GbkToUtf16(const Text& text);
Text Utf16ToGbk(const std::u16string& text);
std::string GbkToUtf8(const Text& text);
Text Utf8ToGbk(const std::string& text);

}  // namespace vantrel
