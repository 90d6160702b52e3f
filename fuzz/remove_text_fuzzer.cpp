// RemoveText on any text and needle, against the plain character walk.
// Input: needle NUL text.

#include "fuzz/fuzz_input.h"
#include "text/remove_text.h"

namespace {

// Compares at every character boundary of code page 936: slow and plainly right.
vantrel::Text RemoveByWalking(const vantrel::Text& text, const vantrel::Text& needle) {
  if (needle.empty()) return text;
  vantrel::Text result;
  std::size_t position = 0;
  while (position < text.size()) {
    if (text.compare(position, needle.size(), needle) == 0) {
      position += needle.size();
      continue;
    }
    const auto byte = static_cast<unsigned char>(text[position]);
    const std::size_t length = byte >= 0x81 && byte <= 0xFE && position + 1 < text.size() ? 2 : 1;
    result.append(text, position, length);
    position += length;
  }
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vantrel;
  const auto pieces = fuzz::SplitAtNul(data, size, 2);
  const Text& needle = pieces[0];
  const Text text = TextFromBytes(pieces[1]);

  const Text result = RemoveText(text, needle);
  FUZZ_CHECK(result.size() <= text.size());
  if (needle.empty() || text.find(needle) == Text::npos) FUZZ_CHECK(result == text);
  FUZZ_CHECK(result == RemoveByWalking(text, needle));
  return 0;
}
