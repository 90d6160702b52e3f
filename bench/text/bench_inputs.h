#pragma once
// Generated inputs of the text benchmarks: sizes and hit counts like a real search's.

#include <string>
#include <vector>

#include "text/text.h"

namespace vantrel::bench {

// Chinese and ASCII mixed as on a result page, UTF-8, `bytes` long or a few bytes less.
std::string MixedUtf8(std::size_t bytes);

// A search engine's result page in code page 936 holding `hits` hits, about `bytes` long.
Text EnginePage(int hits, std::size_t bytes);

struct ColumnDelimiters {
  std::string column;
  Text start;
  Text end;
};

// The five ExtractAll calls of a search, delimiters in code page 936.
std::vector<ColumnDelimiters> SearchColumns();

}  // namespace vantrel::bench
