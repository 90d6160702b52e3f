#pragma once
// UTF-8 sequences, well formed as Unicode defines them.

#include <cstddef>
#include <string_view>

namespace vantrel {

// The length of the well-formed UTF-8 sequence at the start of `bytes` (not empty): 1 for
// ASCII. 0 when it is malformed (an overlong form, an encoded surrogate, beyond U+10FFFF,
// cut short, a stray byte), and then `malformed` is the length of its maximal part that
// could begin a sequence, at least 1: what one U+FFFD replaces, as Unicode recommends.
std::size_t Utf8SequenceLength(std::string_view bytes, std::size_t& malformed);

}  // namespace vantrel
