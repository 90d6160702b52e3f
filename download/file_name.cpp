#include "download/file_name.h"

namespace vantrel {
namespace {

bool IsControl(unsigned char byte) {
  return byte < 0x20 || byte == 0x7F;
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

bool IsUtf8Continuation(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// The longest prefix of `s` of at most `limit` bytes that does not split a UTF-8 sequence.
std::string_view Utf8Prefix(std::string_view s, std::size_t limit) {
  if (s.size() <= limit) return s;
  while (limit > 0 && IsUtf8Continuation(s[limit])) --limit;
  return s.substr(0, limit);
}

std::string Shorten(const std::string& name) {
  constexpr std::size_t kMaxKeptExtension = 16;
  const auto dot = name.rfind('.');
  const bool keepExtension = dot != std::string::npos && dot > 0 && name.size() - dot <= kMaxKeptExtension;
  const std::string extension = keepExtension ? name.substr(dot) : std::string();
  const std::string_view stem = std::string_view(name).substr(0, keepExtension ? dot : name.size());
  return std::string(Utf8Prefix(stem, kMaxFileNameBytes - extension.size())) + extension;
}

}  // namespace

std::string SanitizeFileName(std::string_view proposed) {
  std::string name;
  name.reserve(proposed.size());
  for (const char c : proposed) {
    if (c == '/' || c == '\\') {
      name += '_';
    } else if (!IsControl(static_cast<unsigned char>(c))) {
      name += c;
    }
  }
  const auto first = name.find_first_not_of(" \t");
  if (first == std::string::npos) return kDefaultFileName;
  name = name.substr(first);
  while (IsBlank(name.back())) name.pop_back();
  if (name.size() > kMaxFileNameBytes) name = Shorten(name);
  if (name == "." || name == ".." || name.empty()) return kDefaultFileName;
  return name;
}

std::filesystem::path JoinInsideFolder(const std::filesystem::path& folder, std::string_view name) {
  return folder / std::filesystem::path(SanitizeFileName(name));
}

}  // namespace vantrel
