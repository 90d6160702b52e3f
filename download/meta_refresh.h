#pragma once
// What a browser does with a page that sends it on: <meta http-equiv="refresh"
// content="N; url=...">.

#include <optional>
#include <string_view>

#include "text/text.h"

namespace vantrel {

// The address of the page's first refresh tag that names one, as written in the page
// ("&amp;" read as "&"); absent when there is none.
std::optional<Text> FindMetaRefresh(std::string_view page);

// `reference` resolved against `base` the way a link on the page at `base` is; absent when
// either cannot be parsed.
std::optional<Text> ResolveUrl(const Text& base, const Text& reference);

}  // namespace vantrel
