#pragma once
// Small formatting helpers shared by the generated pages.

#include <cstdint>
#include <string>
#include <string_view>

namespace vantrel::sites {

// & < > " as entities; control bytes as "?" (they have no place in a page).
std::string HtmlEscape(std::string_view text);

// `page` with every "{KEY}" placeholder `key` replaced by `value`.
std::string Fill(std::string page, std::string_view key, std::string_view value);

// A size the way the engine and the listing write it: "512 B", "356 KB", "1.5 MB", "1.0 GB".
std::string SizeText(std::uint64_t bytes);

// A count with thousands separators: "1,234".
std::string CountText(std::uint64_t count);

// A date between 2019-01-01 and 2024-12-28, "YYYY-MM-DD", chosen by `seed`.
std::string DateText(std::uint64_t seed);

}  // namespace vantrel::sites
