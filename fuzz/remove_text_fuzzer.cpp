// RemoveText on any text and needle, against the plain character walk.
// Input: needle NUL text.

#include "fuzz/fuzz_input.h"
#include "tests/support/remove_by_walking.h"
#include "text/remove_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vantrel;
  const auto pieces = fuzz::SplitAtNul(data, size, 2);
  const Text& needle = pieces[0];
  const Text text = TextFromBytes(pieces[1]);

  const Text result = RemoveText(text, needle);
  FUZZ_CHECK(result.size() <= text.size());
  if (needle.empty() || text.find(needle) == Text::npos) FUZZ_CHECK(result == text);
  FUZZ_CHECK(result == testing::RemoveByWalking(text, needle));
  return 0;
}
