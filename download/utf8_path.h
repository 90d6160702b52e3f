#pragma once
// Paths to and from UTF-8 text, the form in which names travel through the program (a
// server's file name, a result's detail). On Windows a path is UTF-16 and a plain string
// would be read in the system's 8-bit code page, which cannot spell every name.

#include <filesystem>
#include <string>
#include <string_view>

namespace vantrel {

std::filesystem::path PathFromUtf8(std::string_view text);
std::string Utf8FromPath(const std::filesystem::path& path);

}  // namespace vantrel
