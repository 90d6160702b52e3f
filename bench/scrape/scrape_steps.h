#pragma once
// What the search does with an engine page once it is fetched, call for call as
// MainWindow::SearchAndList makes them, without the window.

#include "text/text.h"

namespace vantrel::bench {

struct ScrapedEnginePage {
  Text hits;
  TextArray links, names, sizes, formats, times;
};

ScrapedEnginePage ScrapeEnginePage(const Bytes& page);

}  // namespace vantrel::bench
