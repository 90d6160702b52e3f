#pragma once
// The platform's converters between a code page and UTF-16, one side per platform:
// ICU (code_page_converter_posix.cpp) or Windows' own (code_page_converter_windows.cpp).
// Both give the same results; the rules that keep them so are written down there.

#include <string>
#include <string_view>

#include "text/text.h"

namespace vantrel {

// Decodes `bytes` of `codePage` (65001 or a Windows code page number, never 0). Invalid
// input is replaced, never refused: U+FFFD for each maximal part of a malformed sequence,
// as Unicode recommends. Empty when the platform does not know the code page.
std::u16string DecodeCodePage(std::string_view bytes, unsigned codePage);

// Encodes `wide` into `codePage` (as above). A character the code page cannot represent
// (an unpaired surrogate among them) becomes "?", once per character; nothing is
// approximated by a similar character. Empty when the platform does not know the code page.
Text EncodeCodePage(std::u16string_view wide, unsigned codePage);

}  // namespace vantrel
