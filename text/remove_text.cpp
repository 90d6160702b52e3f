#include "text/remove_text.h"

#include <cstring>

#include "text/literal_search.h"

namespace vantrel {
namespace {

bool IsLeadByte(char byte) {
  const auto value = static_cast<unsigned char>(byte);
  return value >= 0x81 && value <= 0xFE;
}

// Whether the character walk from the boundary `known` reaches `target` (known <= target <
// the text's end). A byte that is not a lead byte always ends a character, alone or as a
// second byte, so only the lead bytes right before `target` matter: the walk steps over
// them in pairs and reaches `target` when there is an even number of them.
bool OnBoundary(const Text& text, std::size_t known, std::size_t target) {
  std::size_t leads = 0;
  for (std::size_t at = target; at > known && IsLeadByte(text[at - 1]); --at) ++leads;
  return leads % 2 == 0;
}

}  // namespace

Text RemoveText(const Text& text, const Text& needle) {
  return RemoveText(Text(text), needle);
}

Text RemoveText(Text&& text, const Text& needle) {
  if (needle.empty()) return std::move(text);
  const LiteralSearch search(needle, false);
  char* const bytes = text.data();
  std::size_t written = 0;  // the kept bytes so far stand in front of this
  std::size_t kept = 0;     // start of the bytes not yet moved
  std::size_t known = 0;    // a character boundary at or after `kept`
  // Jumps from one byte-wise occurrence to the next and keeps only those that start on a
  // character boundary. Bytes are moved only from behind the occurrences found, so the
  // bytes still to be searched stay as they were.
  for (std::size_t found = search.Find(text, known); found != Text::npos; found = search.Find(text, known)) {
    if (!OnBoundary(text, known, found)) {
      known = found + 1;  // the second byte of a character: the next byte starts one
      continue;
    }
    if (written != kept) std::memmove(bytes + written, bytes + kept, found - kept);
    written += found - kept;
    kept = known = found + needle.size();
  }
  if (written != kept) std::memmove(bytes + written, bytes + kept, text.size() - kept);
  text.resize(written + text.size() - kept);
  return std::move(text);
}

}  // namespace vantrel
