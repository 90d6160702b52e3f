#pragma once
// Engine result pages of a chosen size, from the sample engine's own page generator
// (UTF-8, the "bulk" query, as many hits as the size takes).

#include <cstddef>
#include <string>

namespace vantrel::bench {

// A page of about `bytes` bytes, never fewer.
std::string GeneratedEnginePage(std::size_t bytes);

}  // namespace vantrel::bench
