#pragma once
// A file's page on the sharing site: its script names the file's address between two
// fixed texts. 普通下载 cuts it out when the user chooses a file, and a download cuts it
// out again when the address it holds has stopped serving the file.

#include "text/text.h"

namespace vantrel {

// Code page 936 bytes, written as escapes.
inline constexpr char kFileAddressStart[] = "var fUrl = \"";
inline constexpr char kFileAddressEnd[] = "\";";

// The file address of a file page's text: everything after the first "var fUrl = \"" up
// to the first "\";" after it, as the page holds it; empty when the page has none.
Text CutFileAddress(const Text& pageText);

}  // namespace vantrel
