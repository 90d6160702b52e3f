// SanitizeFileName on any proposed name: a safe, visible name that a second pass leaves
// alone, and a name with nothing to mend kept as it is (a device name marked).

#include <algorithm>
#include <filesystem>

#include "fuzz/fuzz_input.h"
#include "download/file_name.h"
#include "text/code_page.h"

namespace {

// Through ICU's UTF-8 decoder and back unchanged: well-formed UTF-8 (NUL checked as some
// other ASCII byte, since the decoder stops there).
bool IsUtf8(std::string text) {
  using namespace vantrel;
  std::replace(text.begin(), text.end(), '\0', ' ');
  return ToNarrow(ToWide(text, kUtf8CodePage), kUtf8CodePage) == text;
}

bool HoldsHiddenCharacter(const std::string& name) {
  using namespace vantrel;
  for (const char16_t c : ToWide(name, kUtf8CodePage)) {
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0x200B && c <= 0x200F) ||
        (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x2069) || c == 0xFEFF) {
      return true;
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vantrel;
  const std::string proposed(reinterpret_cast<const char*>(data), size);
  const std::string name = SanitizeFileName(proposed);

  FUZZ_CHECK(!name.empty() && name.size() <= kMaxFileNameBytes);
  FUZZ_CHECK(IsUtf8(name));
  FUZZ_CHECK(name.find_first_of(std::string("/\\\0", 3)) == std::string::npos);
  FUZZ_CHECK(name.find_first_of("<>:\"|?*") == std::string::npos);
  FUZZ_CHECK(!HoldsHiddenCharacter(name));
  FUZZ_CHECK(name.front() != '.' && name.front() != ' ');
  FUZZ_CHECK(name.back() != '.' && name.back() != ' ');
  FUZZ_CHECK(SanitizeFileName(name) == name);
  const std::filesystem::path folder = "/downloads";
  FUZZ_CHECK((folder / name).lexically_normal().parent_path() == folder);

  const bool nothingToMend = !proposed.empty() && proposed.size() <= kMaxFileNameBytes &&
                             proposed.find('\0') == std::string::npos && IsUtf8(proposed) &&
                             !HoldsHiddenCharacter(proposed) &&
                             proposed.find_first_of("/\\<>:\"|?*") == std::string::npos &&
                             proposed.front() != '.' && proposed.front() != ' ' &&
                             proposed.back() != '.' && proposed.back() != ' ';
  if (nothingToMend) FUZZ_CHECK(name == proposed || name == SanitizeFileName("_" + proposed));
  return 0;
}
