#pragma once
// What the window may show after any run of complete handlers against the sample sites,
// worked out afresh from the pages the sites served: the rows of each page, the
// addresses 编辑框3 may hold and the hit-count captions 标签2 may show.

#include <QString>

#include <set>
#include <string>
#include <vector>

#include "sites/sample_sites.h"

namespace vantrel::testing {

using Rows = std::vector<std::vector<QString>>;

struct ServedPages {
  std::vector<Rows> blocks;           // the rows one search lists for each page served
  std::set<std::string> addresses;    // engine page addresses, as sent on the wire
  std::set<QString> labels;           // the caption each engine page gives
};

// Reads every engine result page and user listing the sites have served once more.
ServedPages PagesServedBy(const SampleSites& sites);

// Whether `rows` is a run of whole blocks, one after another, each the rows of one page.
bool IsRunOfWholeBlocks(const Rows& rows, const std::vector<Rows>& blocks);

// Whether the text of 编辑框3 names an engine page that was served (or is still empty).
bool IsServedAddressOrEmpty(const QString& shown, const ServedPages& pages);

}  // namespace vantrel::testing
