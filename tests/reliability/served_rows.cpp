/*
 * Works out, from the sites' request log, what the window may show: each served engine result page
 * or user listing is fetched again and cut into rows with the delimiters the app uses.
 * PagesServedBy turns each distinct (site, target) pair into one block of rows, so a page
 * requested many times still gives a single block. IsRunOfWholeBlocks then accepts a row list only
 * if it splits exactly into such blocks. Addresses and captions are collected for engine pages
 * only, and IsServedAddressOrEmpty checks the address box against them.
 */
#include "served_rows.h"

#include <map>
#include <utility>

#include "app/qt_text.h"
#include "app/search/page_texts.h"
#include "net/http_file_read.h"
#include "net/url_encoding.h"
#include "text/code_page.h"
#include "text/extract.h"
#include "text/remove_text.h"

namespace vantrel::testing {
namespace {

// A field list shorter than the links gives an empty cell, so every row keeps its five columns.
QString EntryOrEmpty(const TextArray& entries, std::size_t index) {
  return index < entries.size() ? FromGbk(entries[index]) : QString();
}

// The rows and caption one engine result page gives.
std::pair<Rows, QString> EnginePageRows(const Bytes& body) {
  // Order matters: the UTF-8 body is re-encoded to the ANSI code page first, then the bold open
  // and close markers are stripped, so names compare without the highlighting.
  Text page = RemoveText(RemoveText(Utf8ToAnsi(TextFromBytes(body)), texts::kBoldOpen), texts::kBoldClose);
  const QString label =
      FromGbk(texts::kHitsLabelStart + ExtractFirst(page, texts::kHitsStart, texts::kHitsEnd) + texts::kHitsLabelEnd);
  TextArray links, names, sizes, formats, times;
  ExtractAll(page, texts::kLinkStart, texts::kLinkEnd, links);
  ExtractAll(page, texts::kNameStart, texts::kNameEnd, names);
  ExtractAll(page, texts::kSizeStart, texts::kSizeEnd, sizes);
  ExtractAll(page, texts::kFormatStart, texts::kFormatEnd, formats);
  ExtractAll(page, texts::kTimeStart, texts::kTimeEnd, times);
  Rows rows;
  // The links decide how many rows there are; names, sizes, formats and times are paired with them
  // by position only.
  for (std::size_t i = 0; i < links.size(); ++i) {
    rows.push_back({FromGbk(links[i]), EntryOrEmpty(names, i), EntryOrEmpty(sizes, i), EntryOrEmpty(formats, i),
                    EntryOrEmpty(times, i)});
  }
  return {rows, label};
}

// Unlike engine pages, a listing is cut without re-encoding or tag removal. Its links are
// relative, so sharingBase is prepended to make the first column a full address; the last three
// columns stay empty.
Rows ListingRows(const Bytes& body, const Text& sharingBase) {
  const Text page = TextFromBytes(body);
  TextArray links, names;
  ExtractAll(page, texts::kUserLinkStart, texts::kUserLinkEnd, links);
  ExtractAll(page, texts::kUserNameStart, texts::kUserNameEnd, names);
  Rows rows;
  for (std::size_t i = 0; i < links.size(); ++i) {
    rows.push_back({FromGbk(sharingBase + links[i]), EntryOrEmpty(names, i), {}, {}, {}});
  }
  return rows;
}

}  // namespace

ServedPages PagesServedBy(const SampleSites& sites) {
  // The set drops repeated requests and sorts the pairs, so blocks come out by site then target
  // rather than in request order; IsRunOfWholeBlocks ignores block order.
  std::set<std::pair<std::string, std::string>> served;
  for (const RecordedRequest& request : sites.requests()) served.emplace(request.site, request.target);

  ServedPages pages;
  for (const auto& [site, target] : served) {
    // Requests for file pages, downloads or other paths add no block.
    if (site == "engine" && target.starts_with(texts::kQueryPath)) {
      // The target is joined exactly as logged, so the address set holds the wire form that
      // IsServedAddressOrEmpty encodes into.
      const Text address = sites.engineBase() + target;
      auto [rows, label] = EnginePageRows(ReadHttpFile(address));
      pages.blocks.push_back(std::move(rows));
      pages.labels.insert(std::move(label));
      pages.addresses.insert(address);
    } else if (site == "sharing" && target.starts_with(texts::kUserListPath)) {
      pages.blocks.push_back(ListingRows(ReadHttpFile(sites.sharingBase() + target), sites.sharingBase()));
    }
  }
  return pages;
}

// Dynamic programming over prefixes. For example, 25 rows with blocks of 20 and 5 rows mark
// positions 0, 20 and 25, so the result is true. An empty row list is always accepted, because
// position 0 starts out reachable.
bool IsRunOfWholeBlocks(const Rows& rows, const std::vector<Rows>& blocks) {
  // reachable[i]: the first i rows split into whole blocks.
  std::vector<bool> reachable(rows.size() + 1, false);
  reachable[0] = true;
  for (std::size_t at = 0; at < rows.size(); ++at) {
    if (!reachable[at]) continue;
    for (const Rows& block : blocks) {
      // Empty blocks would only re-mark the current position. The size test keeps std::equal from
      // reading past the end of rows.
      if (block.empty() || block.size() > rows.size() - at) continue;
      if (std::equal(block.begin(), block.end(), rows.begin() + static_cast<std::ptrdiff_t>(at))) {
        reachable[at + block.size()] = true;
      }
    }
  }
  return reachable[rows.size()];
}

// An empty box is accepted because it holds nothing until the first engine search.
bool IsServedAddressOrEmpty(const QString& shown, const ServedPages& pages) {
  // The window shows the address as typed; the wire carries it percent-encoded.
  return shown.isEmpty() || pages.addresses.contains(EncodeRequestTarget(ToGbk(shown)));
}

}  // namespace vantrel::testing
