/*
 * Repeats the search's handling of a fetched engine page: the bytes become text, are re-encoded
 * from UTF-8 to the ANSI code page and lose both bold marks, and the stripped text then yields the
 * hit count and the five column arrays.
 */
#include "bench/scrape/scrape_steps.h"

#include "app/page_texts.h"
#include "text/code_page.h"
#include "text/extract.h"
#include "text/remove_text.h"

namespace vantrel::bench {

ScrapedEnginePage ScrapeEnginePage(const Bytes& page) {
  // The same assignments as the window, so that the same temporaries live at once.
  Text pageText = TextFromBytes(page);
  pageText = Utf8ToAnsi(pageText);
  pageText = RemoveText(pageText, texts::kBoldOpen);
  pageText = RemoveText(pageText, texts::kBoldClose);

  ScrapedEnginePage scraped;
  // All six extractions read the same stripped text, each filling its own field of the result.
  scraped.hits = ExtractFirst(pageText, texts::kHitsStart, texts::kHitsEnd);
  ExtractAll(pageText, texts::kLinkStart, texts::kLinkEnd, scraped.links);
  ExtractAll(pageText, texts::kNameStart, texts::kNameEnd, scraped.names);
  ExtractAll(pageText, texts::kSizeStart, texts::kSizeEnd, scraped.sizes);
  ExtractAll(pageText, texts::kFormatStart, texts::kFormatEnd, scraped.formats);
  ExtractAll(pageText, texts::kTimeStart, texts::kTimeEnd, scraped.times);
  return scraped;
}

}  // namespace vantrel::bench
