#pragma once
// The program's text types. All text is code page 936 bytes; empty and absent are the same.

#include <string>
#include <utility>
#include <vector>

namespace vantrel {

// Code page 936 bytes. Never holds a NUL once made from bytes with TextFromBytes.
using Text = std::string;

// A counted array of bytes that may hold NUL bytes (a response body).
using Bytes = std::string;

// Growable array of texts; index 0 holds what the page-scraping rules call element 1.
using TextArray = std::vector<Text>;

// Bytes up to the first NUL, all of them when there is none.
inline Text TextFromBytes(const Bytes& bytes) {
  return Text(bytes.c_str());
}

// The same, reusing the bytes' storage: a large page is not copied.
inline Text TextFromBytes(Bytes&& bytes) {
  bytes.resize(Text::traits_type::length(bytes.c_str()));
  return std::move(bytes);
}

}  // namespace vantrel
