// ExtractAll and ExtractFirst on any page text and any delimiters.
// Input: start NUL end NUL text.

#include "fuzz/fuzz_input.h"
#include "text/extract.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vantrel;
  const auto pieces = fuzz::SplitAtNul(data, size, 3);
  const Text& start = pieces[0];
  const Text& end = pieces[1];
  const Text text = TextFromBytes(pieces[2]);

  TextArray all;
  ExtractAll(text, start, end, all);
  FUZZ_CHECK(!all.empty());
  for (const Text& element : all) FUZZ_CHECK(element.size() <= text.size());

  // Both ignore ASCII case, so the first match is the same match; without one, both give
  // the empty text. The last match must also be reachable by its number.
  FUZZ_CHECK(ExtractFirst(text, start, end) == all.front());
  const int last = static_cast<int>(all.size());
  if (last > 1) FUZZ_CHECK(ExtractFirst(text, start, end, last) == all.back());
  FUZZ_CHECK(ExtractFirst(text, start, end, last + 1).empty());

  // Appending keeps what was there; no match replaces it with one empty text.
  TextArray appended{"kept"};
  ExtractAll(text, start, end, appended, true);
  FUZZ_CHECK(!appended.empty());
  if (appended.front() == "kept") {
    FUZZ_CHECK(appended.size() >= 2);
  } else {
    FUZZ_CHECK(appended.size() == 1 && appended.front().empty());
  }
  return 0;
}
