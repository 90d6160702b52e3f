#include "download/file_name.h"

#include <array>
#include <cctype>

#include "download/utf8_path.h"
#include "text/utf8.h"

namespace vantrel {
namespace {

constexpr char32_t kReplacementCharacter = 0xFFFD;

bool IsUtf8Continuation(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Control characters (C0, DEL, C1) and the invisible format characters that can make a
// name look like another: zero-width characters, bidirectional marks, embeddings,
// overrides and isolates, word joiners and the byte order mark.
bool IsHidden(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0x200B && c <= 0x200F) ||
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x2069) || c == 0xFEFF;
}

// What Windows allows in no name: "/" and "\" would also leave the folder, ":" names a
// stream of the file, the others are wildcards and redirections.
bool IsForbiddenOnWindows(char32_t c) {
  return c == '<' || c == '>' || c == ':' || c == '"' || c == '/' || c == '\\' || c == '|' || c == '?' || c == '*';
}

bool IsTrimmed(char c) {
  return c == ' ' || c == '.';
}

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The character that starts at `at`, moving `at` past it. A sequence that is not UTF-8
// gives one U+FFFD for its longest valid-looking start (at least one byte), as browsers
// decode it.
char32_t NextCharacter(std::string_view s, std::size_t& at) {
  std::size_t malformed = 1;
  const std::size_t length = Utf8SequenceLength(s.substr(at), malformed);
  if (length == 0) {
    at += malformed;
    return kReplacementCharacter;
  }
  static constexpr unsigned char kLeadBits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  auto c = static_cast<char32_t>(static_cast<unsigned char>(s[at]) & kLeadBits[length]);
  for (std::size_t i = 1; i < length; ++i) c = (c << 6) | (static_cast<unsigned char>(s[at + i]) & 0x3F);
  at += length;
  return c;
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

// Without blanks and dots at either end: a leading dot hides a file, and a trailing dot
// or blank is dropped or refused by some file systems.
std::string TrimEnds(const std::string& name) {
  std::size_t first = 0;
  std::size_t last = name.size();
  while (first < last && IsTrimmed(name[first])) ++first;
  while (last > first && IsTrimmed(name[last - 1])) --last;
  return name.substr(first, last - first);
}

// Whether Windows takes `name` for a device: a device's name alone or before an extension,
// in any letter case, with blanks or dots before the extension too ("nul .txt", "CON..a").
bool NamesADeviceOnWindows(std::string_view name) {
  static constexpr std::array<std::string_view, 32> kDevices = {
      "CON",  "PRN",  "AUX",  "NUL",  "CONIN$", "CONOUT$", "COM0", "COM1", "COM2", "COM3", "COM4",
      "COM5", "COM6", "COM7", "COM8", "COM9",   "LPT0",    "LPT1", "LPT2", "LPT3", "LPT4", "LPT5",
      "LPT6", "LPT7", "LPT8", "LPT9",
      // With a superscript digit, which Windows reads as the digit.
      "COM\xC2\xB9", "COM\xC2\xB2", "COM\xC2\xB3", "LPT\xC2\xB9", "LPT\xC2\xB2", "LPT\xC2\xB3"};
  std::string_view stem = name.substr(0, name.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  for (const std::string_view device : kDevices) {
    if (stem.size() != device.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < stem.size() && same; ++i) {
      same = std::toupper(static_cast<unsigned char>(stem[i])) == static_cast<unsigned char>(device[i]);
    }
    if (same) return true;
  }
  return false;
}

}  // namespace

std::string SanitizeFileName(std::string_view proposed) {
  std::string name;
  name.reserve(proposed.size());
  for (std::size_t at = 0; at < proposed.size();) {
    const char32_t c = NextCharacter(proposed, at);
    if (IsForbiddenOnWindows(c)) {
      name += '_';
    } else if (!IsHidden(c)) {
      AppendUtf8(name, c);
    }
  }
  name = TrimEnds(name);
  if (name.size() > kMaxFileNameBytes) name = TrimEnds(Shorten(name));
  if (name.empty()) return kDefaultFileName;
  // A device name gets a mark in front, which every name made from it keeps (".part",
  // ".part.resume"); shortened again, the mark stays.
  if (NamesADeviceOnWindows(name)) name = "_" + name;
  if (name.size() > kMaxFileNameBytes) name = TrimEnds(Shorten(name));
  return name;
}

std::filesystem::path JoinInsideFolder(const std::filesystem::path& folder, std::string_view name) {
  return folder / PathFromUtf8(SanitizeFileName(name));
}

}  // namespace vantrel
