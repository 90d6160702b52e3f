/*
 * Builds the sample engine's result pages: ReadEngineQuery takes q, p and n out of the raw target,
 * and EngineResultPage fills the head template, then adds the hit count, one block for each hit of
 * the shown page, the pager and the foot. The hit count and each hit's file come from StableHash
 * of the query text, so the same query always gives the same pages. The client cuts next-page
 * links out of the pager's markup, so its separators and anchors must keep their exact bytes.
 */
#include "sites/engine_pages.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "sites/html_text.h"
#include "sites/raw_target.h"
#include "sites/sample_files.h"

namespace vantrel::sites {
namespace {

// Upper bound for "n=", applied in ReadEngineQuery; it also limits how large one page can grow.
constexpr long kMaxHitsPerPage = 20000;
// The most page numbers the pager shows at once.
constexpr long kPagerWidth = 10;
// What the client cuts the next-page link at: the item before it ends, two spaces,
// CR LF twice, four tabs. It must appear nowhere else in the page.
constexpr std::string_view kNextItemSeparator = "  \r\n\r\n\t\t\t\t";
// Goes before every other pager item; without the two leading spaces it never matches
// kNextItemSeparator.
constexpr std::string_view kItemSeparator = "\r\n\t\t\t\t";

// Reads the decimal digits after `prefix`, capped at 100,000,000. No digits, as in "hits" or
// "hitsabc", leave the count at 0, and "hits5" claims 5 hits.
std::uint64_t MagicCount(std::string_view text, std::string_view prefix) {
  std::uint64_t count = 0;
  const std::string_view digits = text.substr(prefix.size());
  std::from_chars(digits.data(), digits.data() + digits.size(), count);
  return std::min<std::uint64_t>(count, 100'000'000);
}

const char* const kHead = R"(<!DOCTYPE html>
<html><head><meta http-equiv="Content-Type" content="text/html; charset=utf-8">
<title>{TITLE} - 文件搜索</title>
<style type="text/css">
body{font:12px arial;margin:0;padding:0;color:#333}#head{height:60px;border-bottom:1px solid #e5e5e5}
.nav li{display:inline;margin:0 8px}.result{margin:14px 0;width:640px}.result h3{font-size:15px;font-weight:normal}
.introtext{color:#666;line-height:18px}.meta{color:#008000}.pager li{display:inline;margin-right:6px}
.pager .cur a{font-weight:bold;color:#000;text-decoration:none}#foot{color:#999;margin:30px 0}
</style>
<script type="text/javascript">
var pageConf = {q: "{QUERY_JS}", page: {PAGE}, from: "web"};
function hit(a, n) { var i = new Image(); i.src = "/stat?pos=" + n + "&u=" + encodeURIComponent(a.href); return true; }
function tpl(label) { return "<li style='display:" + "inline'>" + label + "</li>"; }
</script>
</head>
<body>
<div id="head"><form name="f" action="/s" method="get"><input type="text" name="q" value="{QUERY_HTML}" maxlength="100"><input type="submit" value="搜索"></form>
<ul class="nav">
				<li class="on"><a href="/">网页</a></li>  
				<li><a href="/s?q={QUERY_LINK}&amp;t=doc">文档</a></li>
				<li><a href="/s?q={QUERY_LINK}&amp;t=video">视频</a></li>  
	
				<li><a href="/help.html"><strong>帮助</strong></a></li>
</ul></div>
<div id="content">
)";

const char* const kFoot = R"(</div>
<div id="foot">&copy;2024 文件搜索 <a href="/about">关于我们</a> | <a href="/terms">使用条款</a></div>
<script type="text/javascript">(function(){var s=document.createElement("script");s.src="/js/stat.js?v=3";document.body.appendChild(s);})();</script>
</body></html>
)";

// Escapes the query for the double-quoted JavaScript string in pageConf: a quote, backslash or "<"
// becomes a \xNN escape, so the text cannot end the string or start a closing script tag.
std::string JsEscape(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '"' || c == '\\' || c == '<') {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\x%02X", static_cast<unsigned char>(c));
      out += buffer;
    } else {
      out += c;
    }
  }
  return out;
}

void AppendHit(std::string& page, const EngineQuery& query, const std::string& boldQuery,
               std::uint64_t index, std::string_view sharingBase) {
  // The file number depends only on the query text and the hit's index, so a hit keeps its file
  // across reloads and page sizes. For example, hit 0 of a query hashing to h is file 1000 + h %
  // 900,000,000.
  const SampleFile file = GeneratedFile(1000 + StableHash(query.text) % 900'000'000 + index);
  // The extension after the last dot; every generated name has one.
  const std::string format = file.name.substr(file.name.rfind('.') + 1);
  // Each title starts with the query in bold; the file name is escaped separately.
  const std::string name = boldQuery + "-" + HtmlEscape(file.name);
  page += "<div class=\"result\" id=\"r";
  page += std::to_string(index + 1);
  page += "\">\r\n<h3 class=\"t\"><span><a href=\"";
  page += sharingBase;
  page += "/file/";
  page += file.id;
  page += "\" target='_blank' onclick=\"return hit(this, ";
  page += std::to_string(index + 1);
  page += ")\">";
  page += name;
  page += "</a></span></h3>\r\n<div class=\"introtext\">";
  page += name;
  page += "</div>\r\n<div class=\"meta\"><span class=\"ico ";
  page += format;
  page += "\"></span>大小：";
  page += SizeText(file.size);
  page += " 格式：";
  page += format;
  page += " 时间：";
  page += DateText(StableHash(file.id));
  page += "</div>\r\n</div>\r\n";
}

// One pager item: `opening` is the <li ...> tag, `anchor` the link up to "/s?q=".
void AppendPagerItem(std::string& page, std::string_view opening, std::string_view anchor,
                     std::string_view link, long target, std::string_view label) {
  page += opening;
  page += anchor;
  page += link;
  page += "&amp;p=";
  page += std::to_string(target);
  page += "\">";
  page += label;
  page += "</a></li>";
}

// The previous and next items carry the exact markup the client cuts queries from; a
// hidden item (first or last page) says "display:none" as real engines do.
void AppendPager(std::string& page, const EngineQuery& query, long pageCount) {
  static constexpr std::string_view kShown = "<li style=\"display:\">";
  static constexpr std::string_view kHidden = "<li style=\"display:none\">";
  static constexpr std::string_view kStepAnchor = "<a  href=\"/s?q=";
  static constexpr std::string_view kNumberAnchor = "<a href=\"/s?q=";
  // The link carries the query percent-encoded from the raw client bytes, not from the UTF-8 text,
  // so the client sends back the same bytes.
  std::string link = PercentEncode(query.bytes);
  // Links leave out the default page size.
  if (query.perPage != kDefaultHitsPerPage) link += "&amp;n=" + std::to_string(query.perPage);
  const long current = query.page;
  // Holds a window of up to ten numbers near the current page inside 1..pageCount. With 21 pages,
  // page 20 gives 12..21 and page 3 gives 1..10; with 3 pages, every page gives 1..3.
  const long first = std::max(1L, std::min(current - kPagerWidth / 2, pageCount - kPagerWidth + 1));
  const long last = std::min(pageCount, first + kPagerWidth - 1);

  page += "<div id=\"page\"><ul class=\"pager\">";
  page += kItemSeparator;
  // The previous-page target is clamped to 1, so even the hidden item on the first page links to a
  // real page.
  AppendPagerItem(page, current > 1 ? kShown : kHidden, kStepAnchor, link,
                  std::max(1L, current - 1), "上一页");
  for (long number = first; number <= last; ++number) {
    page += kItemSeparator;
    AppendPagerItem(page, number == current ? "<li class=\"cur\">" : "<li>", kNumberAnchor, link,
                    number, std::to_string(number));
  }
  // Only the next item follows kNextItemSeparator, and that is how the client finds the next-page
  // link.
  page += kNextItemSeparator;
  AppendPagerItem(page, current < pageCount ? kShown : kHidden, kStepAnchor, link,
                  std::min(pageCount, current + 1), "下一页");
  page += "\r\n</ul></div>\r\n";
}

}  // namespace

EngineQuery ReadEngineQuery(std::string_view target) {
  EngineQuery query;
  // A missing q reads as empty. The decoded bytes are kept for links, and the UTF-8 text for
  // display and hashing.
  query.bytes = PercentDecode(RawParameter(target, "q").value_or(""));
  query.text = TextFromClientBytes(query.bytes);
  // Values out of range are clamped and unreadable ones fall back, so "p=0" gives page 1.
  query.page = NumberParameter(target, "p", 1, 1, 1'000'000'000);
  query.perPage = NumberParameter(target, "n", kDefaultHitsPerPage, 1, kMaxHitsPerPage);
  return query;
}

std::uint64_t TotalHits(std::string_view text) {
  // Prefixes steer the count: "empty" gives no hits, "hitsN" gives N, and "bulk" gives a million.
  // Any other text gets 41 to 400 hits, chosen by its hash.
  if (text.empty() || text.starts_with("empty")) return 0;
  if (text.starts_with("hits")) return MagicCount(text, "hits");
  if (text.starts_with("bulk")) return 1'000'000;
  return 41 + StableHash(text) % 360;
}

std::string EngineResultPage(const EngineQuery& query, std::string_view sharingBase) {
  const std::uint64_t total = TotalHits(query.text);
  const auto perPage = static_cast<std::uint64_t>(query.perPage);
  // Ceiling division with at least one page: 45 hits at 20 per page make 3 pages, and 0 hits still
  // make 1.
  const long pageCount = static_cast<long>(std::max<std::uint64_t>(1, (total + perPage - 1) / perPage));
  EngineQuery shown = query;
  // A page past the end shows the last page, and the pager and pageConf use that clamped number.
  shown.page = std::min(query.page, pageCount);

  const std::string escaped = HtmlEscape(query.text);
  std::string page = Fill(kHead, "{TITLE}", escaped);
  page = Fill(std::move(page), "{QUERY_HTML}", escaped);
  page = Fill(std::move(page), "{QUERY_JS}", JsEscape(query.text));
  page = Fill(std::move(page), "{QUERY_LINK}", PercentEncode(query.bytes));
  page = Fill(std::move(page), "{PAGE}", std::to_string(shown.page));
  // An empty query gets a prompt, with neither a count nor a pager.
  if (query.text.empty()) return page + "<p class=\"tip\">请输入要查找的内容。</p>\r\n" + kFoot;

  // A query starting with "nocount" hides the count line but still lists its hits.
  if (!query.text.starts_with("nocount")) {
    page += "<div class=\"count\">为您找到相关结果，获得约 <strong>" + CountText(total) +
            "</strong> 个文件</div>\r\n";
  }
  // With no hits, the tip takes the place of the hit list and the pager is left out.
  if (total == 0) return page + "<p class=\"tip\">没有找到与您的查询相符的文件。</p>\r\n" + kFoot;

  // Zero-based index of the first hit shown: page 3 at 20 per page starts at index 40 and stops
  // before min(total, 60).
  const std::uint64_t first = static_cast<std::uint64_t>(shown.page - 1) * perPage;
  const std::uint64_t end = std::min(total, first + perPage);
  // Reserves an estimate of 480 bytes per hit, plus room for the pager and foot, so a page of up
  // to 20,000 hits does not keep regrowing.
  page.reserve(page.size() + (end - first) * 480 + 4096);
  const std::string boldQuery = "<B>" + escaped + "</B>";
  for (std::uint64_t index = first; index < end; ++index) {
    AppendHit(page, shown, boldQuery, index, sharingBase);
  }
  AppendPager(page, shown, pageCount);
  return page + kFoot;
}

}  // namespace vantrel::sites
