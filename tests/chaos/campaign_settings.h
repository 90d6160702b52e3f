#pragma once
// Sizes of the campaigns, from the environment: the test command runs the defaults,
// scripts/chaos.sh asks for more, and one seed is replayed by giving it as the first of one.

#include <cstdint>
#include <cstdlib>
#include <string>

namespace vantrel::testing {

inline std::uint64_t SettingOr(const char* name, std::uint64_t otherwise) {
  const char* value = std::getenv(name);
  return value && *value ? std::stoull(value) : otherwise;
}

}  // namespace vantrel::testing
