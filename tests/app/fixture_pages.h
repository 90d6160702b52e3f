#pragma once
// Small engine result pages (UTF-8) and user listings (code page 936) in the sites' markup.

#include <string>
#include <vector>

#include "text/code_page.h"

namespace vantrel::testing {

struct Hit {
  std::string link, name, size, format, time;
};

inline std::string EngineHit(const Hit& hit) {
  return "<li><span><a href=\"" + hit.link + "\" target='_blank' onclick=\"go(this)\">open</a></span>\n"
         "<div class=\"introtext\">" + hit.name + "</div>\n"
         "<div class=\"meta\">大小：" + hit.size + " 格式：" + hit.format + " 时间：" + hit.time + "</div></li>\n";
}

// `count` empty: the page carries no hit count.
inline std::string EnginePage(const std::string& count, const std::vector<Hit>& hits,
                              const std::string& pager = "") {
  std::string page = "<html><head><meta charset=\"utf-8\"></head><body>\n";
  if (!count.empty()) page += "<p>获得约 <strong>" + count + "</strong> 条结果</p>\n";
  page += "<ul>\n";
  for (const Hit& hit : hits) page += EngineHit(hit);
  return page + "</ul>\n" + pager + "</body></html>\n";
}

struct ListedFile {
  std::string link, name;  // name in UTF-8; the listing is sent in code page 936
};

inline std::string UserListing(const std::vector<ListedFile>& files) {
  std::string page = "<html><body><table>\n";
  for (const ListedFile& file : files) {
    page += "<tr><td><a href=\"" + file.link + "\"><img src=\"/img/file.gif\" width=16 />" +
            file.name + "</a></td><td><a href=\"javascript:;\" url=\"" + file.link +
            "\">复制外链</a></td></tr>\n";
  }
  return Utf8ToGbk(page + "</table></body></html>\n");
}

}  // namespace vantrel::testing
