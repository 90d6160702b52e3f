#pragma once
// The engine site's pages (UTF-8): result pages with hits, hit count and pager.

#include <cstdint>
#include <string>
#include <string_view>

namespace vantrel::sites {

inline constexpr long kDefaultHitsPerPage = 20;

struct EngineQuery {
  std::string bytes;  // q as the client sent it, percent-decoded (code page 936 normally)
  std::string text;   // the same as UTF-8
  long page = 1;      // from "p=", counted from 1
  long perPage = kDefaultHitsPerPage;  // from "n="
};

// q, p and n out of a raw "/s?..." target ("amp;p=" counts as "p=").
EngineQuery ReadEngineQuery(std::string_view target);

// The number of hits the engine claims for a query (before paging).
std::uint64_t TotalHits(std::string_view text);

// The whole result page; hit links point at file pages under sharingBase.
std::string EngineResultPage(const EngineQuery& query, std::string_view sharingBase);

}  // namespace vantrel::sites
