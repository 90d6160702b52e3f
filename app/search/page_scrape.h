#pragma once
// What the search takes out of a fetched page. No widget is touched here, so the work can
// run beside the window's event loop.

#include "text/text.h"

namespace vantrel {

struct EngineResults {
  Text pageText;  // the page re-encoded into code page 936, without its bold marks
  Text hits;      // the hit count as the page writes it
  TextArray links, names, sizes, formats, times;
};

// An engine result page as it arrived (UTF-8): re-encoded, bold marks removed, the hit
// count and the five columns taken out, in that order.
EngineResults ScrapeEnginePage(Text pageText);

struct PagerCut {
  Text pageText;  // the page re-encoded into code page 936
  Text query;     // the neighbouring page's query
};

// The query of a neighbouring page, cut from the pager of an engine result page as it
// arrived (UTF-8): the stretch between `start` and `end`, without the link prefix.
PagerCut CutNeighbourQuery(Text pageText, const Text& start, const Text& end);

struct UserFiles {
  TextArray links, names;
};

// A user's listing as it arrived: no re-encoding, no removal.
UserFiles ScrapeUserListing(const Text& pageText);

}  // namespace vantrel
