#include "net/fetch_page.h"

#include <array>
#include <cstddef>
#include <string_view>
#include <utility>

#include "net/cookie_extraction.h"
#include "net/event_pump.h"
#include "net/growing_body.h"
#include "net/transfer_options.h"
#include "net/url.h"
#include "net/url_encoding.h"

namespace vantrel {
namespace {

constexpr char kMethod[] = "POST";
constexpr char kVersion[] = "HTTP/1.1";
constexpr std::string_view kAcceptLine =
    "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, application/x-shockwave-flash, "
    "application/vnd.ms-excel, application/vnd.ms-powerpoint, application/msword, */*\r\n";
static_assert(kAcceptLine.size() == 174);
constexpr std::string_view kAcceptLanguageLine = "Accept-Language: zh-cn\r\n";
constexpr char kCookieUrlPrefix[] = "http://";
constexpr std::size_t kReadSize = 512;

// Hands every cookie the header block sets to the layer's cookie store, letting pending
// window events run after each line.
void StoreCookies(HttpLayer& layer, const Text& host, const Text& headerText) {
  if (!HoldsCookieMarker(headerText)) return;
  const Text cookieUrl = kCookieUrlPrefix + host;
  for (const Text& line : SplitHeaderLines(headerText)) {
    if (const auto cookie = CookieOfLine(line)) layer.SetCookie(cookieUrl, cookie->name, cookie->data);
    RunPendingEvents();
  }
}

}  // namespace

Bytes FetchPage(HttpLayer& layer, const Text& url, Bytes& responseBody) {
  // 1. The body of this call is collected apart from `responseBody`, which a fetch run by
  //    the window's events during the reads below would otherwise share. It starts in the
  //    storage of the previous body, so a large page does not fault in fresh memory twice.
  GrowingBody body(std::exchange(responseBody, Bytes()));

  // 2.
  const Text host = UrlHost(url);
  const Text path = UrlPath(url);

  // 3.
  HttpLayer::Internet internet = layer.Open(kUserAgent);
  if (!internet) return kBlankResult;

  // 4.
  const std::int32_t port = UrlPort(url);
  HttpLayer::Connection connection = layer.Connect(*internet, host, port);
  if (!connection) {
    layer.Close(internet);
    return kBlankResult;
  }

  // 5.
  HttpLayer::Request request = layer.OpenRequest(*connection, kMethod, path, kVersion);
  if (!request) {
    layer.Close(connection);
    layer.Close(internet);
    return kBlankResult;
  }

  // 6. A line break inside the URL must not start a header of its own.
  Text headers(kAcceptLine);
  headers += "Referer: " + EncodeHeaderValue(url) + "\r\n";
  headers += kAcceptLanguageLine;

  // 7. The result of the send shows in the first read.
  layer.Send(*request, headers);

  // 8. A program that is shutting down ends the loop as a failed read would.
  for (;;) {
    std::array<char, kReadSize> buffer{};
    if (!RunPendingEvents()) break;
    const std::size_t count = layer.Read(*request, buffer.data(), buffer.size());
    if (count == 0) break;
    body.Append(buffer.data(), count);
  }

  // 9. When there is no response, the header text stays empty and sets no cookie.
  Text headerText;
  layer.QueryRawHeaders(*request, headerText);

  // 10.
  layer.Close(request);
  layer.Close(connection);
  layer.Close(internet);

  // 11.
  StoreCookies(layer, host, headerText);

  // 12. Copied in slices, so that a large page does not freeze the window.
  Bytes page = body.Take();
  responseBody = CopyInSlices(page);
  return page;
}

}  // namespace vantrel
