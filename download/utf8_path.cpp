/*
 * Converts between UTF-8 bytes and paths by viewing the same bytes as char8_t, so no locale or
 * code page takes part.
 */
#include "download/utf8_path.h"

namespace vantrel {

std::filesystem::path PathFromUtf8(std::string_view text) {
  return std::filesystem::path(std::u8string_view(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

std::string Utf8FromPath(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

}  // namespace vantrel
