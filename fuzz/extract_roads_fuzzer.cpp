// Delimiters without regular-expression metacharacters take a plain search; wrapped in a
// non-capturing group "(?:...)" the same delimiters go through Boost.Regex. Both roads must
// give the same on any page text.
// Input: start NUL end NUL text.

#include "fuzz/fuzz_input.h"
#include "text/extract.h"
#include "text/literal_delimiters.h"

namespace {

vantrel::Text ThroughRegex(const vantrel::Text& delimiter) {
  return "(?:" + delimiter + ")";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vantrel;
  const auto pieces = fuzz::SplitAtNul(data, size, 3);
  const Text& start = pieces[0];
  const Text& end = pieces[1];
  const Text text = TextFromBytes(pieces[2]);
  // A delimiter taken for plain by mistake would show as a difference below.
  if (!IsLiteralDelimiter(start) || !IsLiteralDelimiter(end)) return 0;

  for (const bool caseSensitive : {false, true}) {
    TextArray plain{"kept"};
    TextArray regex{"kept"};
    ExtractAll(text, start, end, plain, caseSensitive);
    ExtractAll(text, ThroughRegex(start), ThroughRegex(end), regex, caseSensitive);
    FUZZ_CHECK(plain == regex);
  }
  for (const int occurrence : {1, 2, 5}) {
    FUZZ_CHECK(ExtractFirst(text, start, end, occurrence) ==
               ExtractFirst(text, ThroughRegex(start), ThroughRegex(end), occurrence));
  }
  return 0;
}
