/*
 * Builds the text benchmarks' inputs: a UTF-8 sample repeated up to a byte budget, a code page 936
 * result page made of numbered hits padded to equal room, and the delimiter pairs that match the
 * hits' markup.
 */
#include "bench/text/bench_inputs.h"

#include <string>

#include "text/code_page.h"

namespace vantrel::bench {
namespace {

// Sources are UTF-8; the program's texts are code page 936.
Text Gbk(const std::string& utf8) {
  return Utf8ToGbk(utf8);
}

// Each hit holds exactly one match for every delimiter pair in SearchColumns: the link before
// target, the introtext div, and the size, format and time in the meta line.
std::string Hit(int number) {
  // Ids start at 100001, so hit 1 has id 100001, and the id also appears inside the names column's
  // text.
  const std::string id = std::to_string(100000 + number);
  return "<div class=\"result\"><h3><span><a href=\"http://share.localhost/file/" + id +
         "\" target='_blank' onclick=\"return mark(this," + id + ")\">" +
         "学习资料 第" + std::to_string(number) + "卷 course notes.rar</a></span></h3>\n"
         "<div class=\"introtext\">学习资料 第" + std::to_string(number) +
         "卷 course notes part " + id + ".rar</div>\n"
         "<div class=\"meta\">大小：" + std::to_string(number % 900 + 1) + ".5 MB 格式：rar 时间：2012-0" +
         std::to_string(number % 9 + 1) + "-1" + std::to_string(number % 10) + "</div>\n";
}

}  // namespace

std::string MixedUtf8(std::size_t bytes) {
  const std::string sample =
      "<p>网盘文件 shared file 下载 download 大小：12.5 MB 格式：rar 时间：2012-05-06</p>\n";
  std::string text;
  text.reserve(bytes);
  while (text.size() + sample.size() <= bytes) text += sample;
  return text;
}

Text EnginePage(int hits, std::size_t bytes) {
  Text page = Gbk("<html><head><title>搜索结果</title></head><body>\n"
                  "<div class=\"count\">获得约 <strong>" + std::to_string(hits) +
                  "</strong> 条结果</div>\n");
  // `hits` must be above zero for this division; 1 MiB and 2000 hits give 524 bytes per hit.
  const std::size_t roomPerHit = bytes / static_cast<std::size_t>(hits);
  const Text padding = Gbk("<p class=\"desc\">分享的文件，欢迎下载 files shared by users, welcome</p>\n");
  const Text close = "</div>\n";
  for (int number = 1; number <= hits; ++number) {
    Text hit = Gbk(Hit(number));
    while (hit.size() + padding.size() + close.size() <= roomPerHit) hit += padding;
    if (hit.size() + close.size() < roomPerHit) hit.append(roomPerHit - hit.size() - close.size(), ' ');
    page += hit + close;
  }
  // The header and footer come on top of the hits' room, so the page runs slightly past `bytes`.
  return page + "</body></html>\n";
}

std::vector<ColumnDelimiters> SearchColumns() {
  return {
      {"links", Gbk("<span><a href=\""), Gbk("\" target='_blank' onclick=")},
      {"names", Gbk("<div class=\"introtext\">"), Gbk("</div>")},
      {"sizes", Gbk("大小："), Gbk(" 格式")},
      {"formats", Gbk("格式："), Gbk(" 时间")},
      {"times", Gbk("时间："), Gbk("</div>")},
  };
}

}  // namespace vantrel::bench
