/*
 * Builds the sharing site's pages and download header values as UTF-8 text. Each file name is
 * escaped to suit where it lands: HTML text, a script string, a percent-encoded path, or a code
 * page 936 header value. The listing fills the user into a template head, appends one row per
 * file, and ends with a foot giving the count. The file page writes script variables that include
 * the download address. Both the listing and the file page take a file's date from
 * DateText(StableHash(id)), so a file shows the same date on each.
 */
#include "sites/sharing_pages.h"

#include <algorithm>

#include "sites/html_text.h"
#include "sites/raw_target.h"
#include "text/code_page.h"

namespace vantrel::sites {
namespace {

// "{USER}" occurs more than once. ListingPage fills it HTML-escaped, "{USER_JS}" as a script
// string and "{USER_LINK}" percent-encoded.
const char* const kListingHead = R"(<html>
<head><meta http-equiv="Content-Type" content="text/html; charset=gbk">
<title>{USER}的分享 - 网盘</title>
<link rel="stylesheet" type="text/css" href="/css/space.css?v=12">
<script type="text/javascript">
var spaceUser = "{USER_JS}";
function copyLink(a) { window.clipboardData.setData("Text", location.protocol + "//" + location.host + a.getAttribute("url")); alert("链接已复制"); return false; }
</script>
</head>
<body>
<div class="top"><a href="/">网盘首页</a> | <a href="/login">登录</a> | <a href="/reg">注册</a></div>
<div class="user"><img src="/img/avatar.gif" width=48 /><b>{USER}</b> 的分享</div>
<table class="list" cellspacing="0" cellpadding="0">
<tr><th>文件名</th><th>大小</th><th>上传时间</th><th>操作</th></tr>
<tr><td><a href="/space/list/{USER_LINK}/folder/1"><img src="/img/folder.gif" width=16 />我的文件夹</a></td><td>-</td><td>-</td><td>-</td></tr>
)";

const char* const kListingFoot = R"(</table>
<div class="pages">共 {COUNT} 个文件</div>
<div class="foot">网盘 &copy;2024</div>
</body></html>
)";

// Works byte by byte. A backslash goes before each " or \, and then that byte is passed through
// HtmlEscape. For a"b the output is a, \, HtmlEscape("\""), b.
std::string JsString(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += HtmlEscape(std::string_view(&c, 1));
  }
  return out;
}

// True for an empty name, so such a name gets no filename* part.
bool IsPlainAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

std::string ListingPage(std::string_view user, const std::vector<SampleFile>& files) {
  std::string page = Fill(kListingHead, "{USER}", HtmlEscape(user));
  page = Fill(std::move(page), "{USER_JS}", JsString(user));
  page = Fill(std::move(page), "{USER_LINK}", PercentEncode(user));
  // Sized for about 220 bytes per row, so a 2,000-file listing grows the string rarely.
  page.reserve(page.size() + files.size() * 220);
  for (const SampleFile& file : files) {
    page += "<tr><td class=\"name\"><a href=\"/file/";
    page += file.id;
    page += "\"><img src=\"/img/file.gif\" width=16 />";
    page += HtmlEscape(file.name);
    page += "</a></td><td>";
    page += SizeText(file.size);
    page += "</td><td>";
    page += DateText(StableHash(file.id));
    page += "</td><td><a href=\"javascript:;\" url=\"/file/";
    page += file.id;
    page += "\">复制外链</a></td></tr>\r\n";
  }
  // An empty file list yields the head and the foot with "共 0 个文件" and no rows.
  return page + Fill(kListingFoot, "{COUNT}", std::to_string(files.size()));
}

std::string FilePage(const SampleFile& file, std::string_view sharingBase, std::string_view query) {
  const std::string name = HtmlEscape(file.name);
  std::string page = "<html>\r\n<head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=gbk\">\r\n";
  page += "<title>" + name + " - 文件下载 - 网盘</title>\r\n";
  page += "<script type=\"text/javascript\">\r\n";
  page += "var fId = \"" + file.id + "\";\r\n";
  // The query is appended verbatim after the percent-encoded path, e.g. a "?t=<expiry>" token, or
  // nothing.
  page += "var fUrl = \"" + std::string(sharingBase) + DownloadPath(file) + std::string(query) + "\";\r\n";
  // The name is script-escaped, while the id is written as is.
  page += "var fName = \"" + JsString(file.name) + "\";\r\n";
  page += "var fSize = \"" + SizeText(file.size) + "\";\r\n";
  page += "function go() { location.href = fUrl; }\r\n</script>\r\n</head>\r\n<body>\r\n";
  page += "<div class=\"top\"><a href=\"/\">网盘首页</a></div>\r\n";
  page += "<h1>" + name + "</h1>\r\n<p>大小：" + SizeText(file.size) + "　上传时间：" +
          DateText(StableHash(file.id)) + "</p>\r\n";
  page += "<p><a href=\"javascript:;\" onclick=\"go()\">普通下载</a></p>\r\n</body></html>\r\n";
  return page;
}

std::string MissingFilePage() {
  return "<html><head><title>文件不存在 - 网盘</title></head><body><p>文件不存在或已被删除。</p></body></html>\r\n";
}

std::string RefreshPage(std::string_view address) {
  return "<html><head><meta http-equiv=\"refresh\" content=\"0; url=" + std::string(address) +
         "\"><title>正在跳转</title></head><body><p>正在跳转到下载地址……</p></body></html>\r\n";
}

std::string LoginRequiredPage() {
  return "<html><head><title>请先访问文件页 - 网盘</title></head><body><p>下载链接已失效，请从文件页重新下载。</p></body></html>\r\n";
}

std::string DownloadPath(const SampleFile& file) {
  return "/dl/" + file.id + "/" + PercentEncode(file.name);
}

std::string StorePath(const SampleFile& file) {
  return "/store/" + file.id + "/" + PercentEncode(file.name);
}

// Escaping runs over the converted code page 936 bytes, so any 0x22 or 0x5C byte there gets a
// backslash. "report-2024.pdf" gives exactly attachment; filename="report-2024.pdf".
std::string ContentDisposition(const SampleFile& file) {
  std::string quoted;
  for (const char c : Utf8ToGbk(file.name)) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  std::string value = "attachment; filename=\"" + quoted + "\"";
  if (!IsPlainAscii(file.name)) value += "; filename*=UTF-8''" + PercentEncode(file.name);
  return value;
}

}  // namespace vantrel::sites
