#include "bench/scrape/generated_page.h"

#include "sites/engine_pages.h"

namespace vantrel::bench {
namespace {

constexpr char kSharingBase[] = "http://pan.localhost:8080";

std::string PageOfHits(long hits) {
  sites::EngineQuery query;
  query.bytes = "bulk";
  query.text = "bulk";
  query.perPage = hits;
  return sites::EngineResultPage(query, kSharingBase);
}

}  // namespace

std::string GeneratedEnginePage(std::size_t bytes) {
  // Hits are nearly equal in size: measure a sample, then make the page once.
  constexpr long kSampleHits = 1000;
  const std::size_t frame = PageOfHits(1).size();
  const double perHit = static_cast<double>(PageOfHits(kSampleHits).size() - frame) / (kSampleHits - 1);
  long hits = bytes > frame ? static_cast<long>(static_cast<double>(bytes - frame) / perHit) + 1 : 1;
  std::string page = PageOfHits(hits);
  while (page.size() < bytes) page = PageOfHits(++hits);
  return page;
}

}  // namespace vantrel::bench
