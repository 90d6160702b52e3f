#pragma once

#include "text/text.h"

namespace vantrel {

// Where the two sites live: "http://" and a host name (a port where needed), no
// trailing slash.
struct SiteAddresses {
  Text engineBase;   // the file-search engine
  Text sharingBase;  // the file-sharing site
};

// The product's own sites.
inline const SiteAddresses kProductSites{
    "http://so.vantrel.example",
    "http://pan.vantrel.example",
};

}  // namespace vantrel
