#pragma once
// Turns one fuzzer input into the several arguments a target needs, and states properties.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// Stops the run the way a sanitizer report does, so a broken property counts as a crash
// and its input is kept as an artifact.
#define FUZZ_CHECK(condition)                                                           \
  do {                                                                                  \
    if (!(condition)) {                                                                 \
      std::fprintf(stderr, "FUZZ_CHECK failed: %s at %s:%d\n", #condition, __FILE__, \
                   __LINE__);                                                           \
      std::abort();                                                                     \
    }                                                                                   \
  } while (false)

namespace vantrel::fuzz {

// The input cut at its first `count - 1` NUL bytes into exactly `count` pieces (missing
// ones empty); the last piece keeps any further NUL bytes. A Text never holds a NUL, so
// NUL is free to separate the arguments.
inline std::vector<std::string> SplitAtNul(const std::uint8_t* data, std::size_t size,
                                           std::size_t count) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (pieces.size() + 1 < count) {
    const auto nul = input.find('\0', start);
    if (nul == std::string::npos) break;
    pieces.push_back(input.substr(start, nul - start));
    start = nul + 1;
  }
  pieces.push_back(input.substr(start));
  pieces.resize(count);
  return pieces;
}

}  // namespace vantrel::fuzz
