/*
 * Turns fetched pages into search values. The engine page and its pager are re-encoded with
 * Utf8ToAnsi before any texts are cut out of them. They take the page by value, so the caller can
 * move it in, and hand the reworked page back in the result for the caller to keep.
 */
#include "app/search/page_scrape.h"

#include <utility>

#include "app/search/page_texts.h"
#include "text/code_page.h"
#include "text/extract.h"
#include "text/remove_text.h"

namespace vantrel {

EngineResults ScrapeEnginePage(Text pageText) {
  EngineResults results;
  pageText = Utf8ToAnsi(std::move(pageText));
  // Bold marks go before any extraction, so a marker or value they would split still matches as
  // one text.
  pageText = RemoveText(std::move(pageText), texts::kBoldOpen);
  pageText = RemoveText(std::move(pageText), texts::kBoldClose);
  results.hits = ExtractFirst(pageText, texts::kHitsStart, texts::kHitsEnd);
  // Each column is filled on its own and can come out shorter than links; the caller gives missing
  // rows the empty text.
  ExtractAll(pageText, texts::kLinkStart, texts::kLinkEnd, results.links);
  ExtractAll(pageText, texts::kNameStart, texts::kNameEnd, results.names);
  ExtractAll(pageText, texts::kSizeStart, texts::kSizeEnd, results.sizes);
  ExtractAll(pageText, texts::kFormatStart, texts::kFormatEnd, results.formats);
  ExtractAll(pageText, texts::kTimeStart, texts::kTimeEnd, results.times);
  // Moved out only after every extraction has read it.
  results.pageText = std::move(pageText);
  return results;
}

PagerCut CutNeighbourQuery(Text pageText, const Text& start, const Text& end) {
  PagerCut cut;
  pageText = Utf8ToAnsi(std::move(pageText));
  const Text stretch = ExtractFirst(pageText, start, end);
  cut.query = RemoveText(stretch, texts::kPagerLinkPrefix);
  cut.pageText = std::move(pageText);
  return cut;
}

UserFiles ScrapeUserListing(const Text& pageText) {
  UserFiles files;
  // Read in place by const reference with no re-encoding, so the caller can scrape its stored page
  // without giving it up.
  ExtractAll(pageText, texts::kUserLinkStart, texts::kUserLinkEnd, files.links);
  ExtractAll(pageText, texts::kUserNameStart, texts::kUserNameEnd, files.names);
  return files;
}

}  // namespace vantrel
