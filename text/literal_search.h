#pragma once
// Finding a fixed byte string in a text, optionally with ASCII letter case ignored: the
// search under the delimited extraction's quick road and under the text removal.

#include <cstddef>
#include <string>
#include <string_view>

namespace vantrel {

class LiteralSearch {
 public:
  // With ignoreCase, A-Z and a-z compare alike and every other byte compares exactly.
  LiteralSearch(std::string_view needle, bool ignoreCase);

  // The first position at or after `from` where the needle stands in `text`; `from` itself
  // for the empty needle (when `from` lies within the text); npos when there is none.
  std::size_t Find(std::string_view text, std::size_t from) const;

  std::size_t size() const { return needle_.size(); }

 private:
  // A byte b fits the anchor when (b | mask) == value: mask 0x20 lets a letter's two cases
  // meet at its lower case.
  struct Anchor {
    unsigned char value = 0;
    unsigned char mask = 0;
  };

  Anchor AnchorFor(char c) const;
  bool Fits(const Anchor& anchor, char c) const {
    return (static_cast<unsigned char>(c) | anchor.mask) == anchor.value;
  }
  bool StandsAt(const char* at) const;

  std::string needle_;  // in lower case when ignoring case
  bool ignoreCase_;
  Anchor first_, last_;
};

}  // namespace vantrel
