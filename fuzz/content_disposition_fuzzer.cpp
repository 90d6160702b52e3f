// The download's file name: Content-Disposition parsing, the name from the address, and
// sanitising. Input: header NUL final address (which may hold NUL bytes).

#include <algorithm>
#include <filesystem>

#include "fuzz/fuzz_input.h"
#include "download/content_disposition.h"
#include "download/file_name.h"
#include "text/code_page.h"

namespace {

const std::filesystem::path kFolder = "/downloads/folder";

// Through ICU's UTF-8 decoder and back unchanged: well-formed UTF-8. The decoder stops at
// NUL, which is well-formed, so NUL bytes are checked as some other ASCII byte.
bool IsUtf8(std::string text) {
  using namespace vantrel;
  std::replace(text.begin(), text.end(), '\0', ' ');
  return ToNarrow(ToWide(text, kUtf8CodePage), kUtf8CodePage) == text;
}

void CheckSafeName(const std::string& name) {
  FUZZ_CHECK(!name.empty());
  FUZZ_CHECK(name != "." && name != "..");
  FUZZ_CHECK(name.size() <= vantrel::kMaxFileNameBytes);
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    FUZZ_CHECK(c != '/' && c != '\\' && byte >= 0x20 && byte != 0x7F);
  }
  const std::filesystem::path joined = kFolder / std::filesystem::path(name);
  FUZZ_CHECK(joined.lexically_normal().parent_path() == kFolder);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vantrel;
  const auto pieces = fuzz::SplitAtNul(data, size, 2);
  const std::string& header = pieces[0];
  const std::string& finalUrl = pieces[1];

  const ContentDisposition disposition = ParseContentDisposition(header);
  if (disposition.fileName) FUZZ_CHECK(IsUtf8(*disposition.fileName));

  const std::string proposed = ProposedFileName(header, finalUrl);
  const std::string sanitized = SanitizeFileName(proposed);
  CheckSafeName(sanitized);
  FUZZ_CHECK(IsUtf8(sanitized));

  // Whatever bytes a name holds, even not UTF-8, it cannot leave the folder.
  const std::string raw(reinterpret_cast<const char*>(data), size);
  CheckSafeName(SanitizeFileName(raw));
  const std::filesystem::path joined = JoinInsideFolder(kFolder, raw);
  FUZZ_CHECK(joined.parent_path() == kFolder);
  FUZZ_CHECK(joined.filename() == SanitizeFileName(raw));
  return 0;
}
