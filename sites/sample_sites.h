#pragma once
// The engine site and the sharing site, played on 127.0.0.1 from generated pages.
//
// Both sites accept GET and POST for every address (the page fetch POSTs without a
// body) and read request targets raw, as the client sent them.
//
// Engine site, engineBase() = "http://engine.localhost:<port>", UTF-8 pages:
//   /s?q=<query>[&p=<page>][&n=<hits per page>]
//     q is percent-decoded and taken as code page 936 bytes (as UTF-8 when it is not
//     valid code page 936 but valid UTF-8). "amp;p=" and "amp;n=" count as "p=" and "n="
//     (pager links re-sent verbatim arrive as "q=abc&amp;p=2"). p counts from 1 and is
//     clamped to the last page; n is 20 by default, 1 to 20000.
//     Every result page sets the cookie "eng_uid=7c3f1e; path=/".
//   Queries (by prefix of the decoded text):
//     ""          no hit, no count, no pager (a search home page)
//     "empty..."  "获得约 <strong>0</strong>", no hit, no pager
//     "nocount..." hits and pager but no hit count marks
//     "hits<N>..." exactly N hits (N up to 100,000,000), e.g. "hits3" is one page of three
//     "bulk..."   1,000,000 hits; with n=10000 a page of 10,000 hits (about 3.8 MB);
//                 n=2700 gives a page of about 1 MB
//     anything else: 41 to 400 hits, chosen by the query (3 to 20 pages of 20)
//   Each hit: "<span><a href=\"<sharingBase>/file/<id>\" target='_blank' onclick=...",
//   "<div class=\"introtext\">NAME</div>" with the query as "<B>query</B>" in NAME, and
//   "大小：<size> 格式：<format> 时间：<YYYY-MM-DD></div>". Hit ids are generated files
//   (below), so every hit's file page and download exist.
//   Pager: the previous item "<li style=\"display:\"><a  href=\"/s?q=Q&amp;p=N\">上一页</a></li>",
//   page numbers, then "</a></li>" + two spaces, CR LF, CR LF, four tabs + the next item
//   in the same form with "下一页". On the first (last) page the previous (next) item
//   says "display:none". Q is the query's bytes percent-encoded, plus "&amp;n=<n>" when n
//   is not 20. Nothing earlier in the page holds "<li style=\"display:" or that separator.
//
// Sharing site, sharingBase() = "http://pan.localhost:<port>", code page 936 pages:
//   /space/list/<user>/.page   a user's listing (user percent-decoded, code page 936);
//     sets "pan_sid=5e55104; path=/". Rows: "<a href=\"/file/<id>\"><img src=\"/img/file.gif\"
//     width=16 />NAME</a></td>" and "<a href=\"javascript:;\" url=\"/file/<id>\">复制外链</a>".
//     Users: "joe" (plain, chinese, redirect, cookie and generated 100002, 100003);
//     "many" (2,000 generated files, ids 200000 to 201999); "nobody" (no file);
//     "张三" (chinese and generated 300001, 300003, 300005, all Chinese names);
//     "special" (every special file below); anyone else: 3 to 8 generated files.
//   /file/<id>   the file's page, with the line "var fUrl = \"<sharingBase>/dl/<id>/<name>\";"
//     in its script; also sets the session cookie. Unknown id: 404 page without fUrl.
//     With an address lifetime (options), the address ends in "?t=<expiry>", the Unix
//     time in milliseconds until which it serves the file; every /dl request is checked,
//     and one without a valid token gets 403 with the page "下载链接已失效".
//   /dl/<id>/<anything>   the file: Content-Disposition attachment, Content-Length,
//     Accept-Ranges: bytes, ETag "\"<id>-<size>\"" and Range requests (206). Content:
//     fileContent(id, ...).
//   /store/<id>/<name>    the file without Content-Disposition (redirect and refresh targets).
//   Special file ids (name; size; behaviour of /dl):
//     plain      "report-2024.pdf"; 123457
//     chinese    "年度报告（终稿）.doc"; 65537; filename="<GBK bytes>" and filename*=UTF-8''...
//     redirect   "moved report.pdf"; 54321; 302 to /store/redirect/moved%20report.pdf
//     cookie     "members-only.zip"; 40000; 403 unless the Cookie header holds pan_sid=5e55104
//     cut        "resumable.iso"; 3 MiB; the first request without Range of each SampleSites
//                instance gets the headers and about half the body, then the connection
//                closes; later requests and every Range request complete
//     loop       "loop.bin"; 302 to /dl/loop/again, which redirects to itself for ever
//     refresh    "refreshed.txt"; 4096; an HTML page with <meta http-equiv="refresh"
//                content="0; url=<sharingBase>/store/refresh/refreshed.txt">
//     dotdot "../../x", rooted "/etc/passwd", backslash "a\\b", dots "..",
//     control "bell\x07esc\x1bsoh\x01.txt" (raw control bytes in filename="..."); 100 bytes each
//     big50m     "big-50m.bin"; 50 MiB, streamed (many downloads at once)
//     big100m    "big-100m.bin"; 100 MiB, streamed
//     big1g      "big-1g.bin"; 1 GiB, streamed
//     flaky      "flaky-line.iso"; 8 MiB; its line drops three times per SampleSites instance,
//                each time once 512 KiB have gone to requests with If-Range (a download's own,
//                never the first request of an address): every answer of the file under way
//                breaks off, and every new request gets 503 for 0.3 s (retries in the row)
//     slow       "slow-line.zip"; 64 MiB at about 1 MiB/s per connection (the quit question by hand)
//     capped     "capped-line.iso"; 16 MiB at about 1 MiB/s per connection (several connections
//                against one; the capped-server benchmark)
//   Generated files: any decimal id 1 to 999999999 without leading zero; even ids are
//   named "sample-<id>.<ext>", odd ones "样本文件<id>.<ext>"; 512 bytes to 2 MiB.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantrel {

struct SampleSitesOptions {
  int enginePort = 0;   // 0: any free port
  int sharingPort = 0;  // 0: any free port
  // How long a file address from a file page serves the file; 0: for ever.
  std::chrono::milliseconds addressLifetime{0};
};

// One request as a site received it.
struct RecordedRequest {
  std::string site;    // "engine" or "sharing"
  std::string method;
  std::string target;  // exactly as on the request line, percent-encoding intact
  // Header values as cpp-httplib 0.11 hands them over: it percent-decodes them, so a
  // "%B1" sent in a Referer arrives here as the byte B1. Absent headers are "".
  std::string cookie;
  std::string referer;
  std::string range;
  std::vector<std::pair<std::string, std::string>> headers;  // all of them, sorted by name
};

class SampleSites {
 public:
  // Returns once both sites listen on 127.0.0.1. Throws std::runtime_error if a port
  // cannot be bound.
  explicit SampleSites(SampleSitesOptions options = {});
  // Stops both sites and joins their threads; delayed responses and streams end at once.
  ~SampleSites();
  SampleSites(const SampleSites&) = delete;
  SampleSites& operator=(const SampleSites&) = delete;

  std::string engineBase() const;   // "http://engine.localhost:<port>"
  std::string sharingBase() const;  // "http://pan.localhost:<port>"
  int enginePort() const;
  int sharingPort() const;

  // Every response waits this long before it is written (0 by default).
  void setResponseDelay(std::chrono::milliseconds delay);

  std::vector<RecordedRequest> requests() const;
  void clearRequests();

  // The size of a sample file; nullopt for an unknown id.
  static std::optional<std::uint64_t> fileSize(std::string_view id);
  // Bytes [offset, offset + length) of a sample file's content (clipped to its size).
  static std::string fileContent(std::string_view id, std::uint64_t offset, std::size_t length);
  // The whole content of a sample file (not for the big ones).
  static std::string fileContent(std::string_view id);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Runs both sites until SIGINT or SIGTERM, after writing both base addresses to stdout.
void RunSampleSitesUntilSignalled(SampleSitesOptions options);

}  // namespace vantrel
