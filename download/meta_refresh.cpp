/*
 * Finds a browser-style refresh redirect in page text and resolves it against the page's address.
 * FindMetaRefresh scans each <meta tag and reads its attributes with TagAttributes.
 * AddressInRefresh then takes the address out of the content value, decoding &amp; through
 * ReplaceAmpersandEntities. ResolveUrl turns a relative address into a full one with libcurl's URL
 * API.
 */
#include "download/meta_refresh.h"

#include <curl/curl.h>

#include <memory>
#include <string>

#include "net/url_encoding.h"
#include "text/ascii.h"

namespace vantrel {
namespace {

std::string ReplaceAmpersandEntities(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    out += s[i];
    // On "&amp;" (in any case), the '&' already copied stays and the four letters after it are
    // skipped, so "a&amp;b" gives "a&b".
    if (s[i] == '&' && StartsWithIgnoringAsciiCase(s.substr(i), "&amp;")) i += 4;
  }
  return out;
}

// The attributes of one tag, from just after its name up to its ">".
class TagAttributes {
 public:
  explicit TagAttributes(std::string_view tag) : tag_(tag) {}

  // The value of the attribute `name` (lower case); absent when the tag lacks it.
  std::optional<std::string_view> find(std::string_view name) const {
    std::string_view rest = tag_;
    // Each round consumes a name or at least an '=', so the loop always ends. The first attribute
    // with the name wins, and one without '=' gives an empty value.
    while (true) {
      while (!rest.empty() && (IsAsciiSpace(rest.front()) || rest.front() == '/')) rest.remove_prefix(1);
      if (rest.empty()) return std::nullopt;
      std::size_t nameEnd = 0;
      while (nameEnd < rest.size() && !IsAsciiSpace(rest[nameEnd]) && rest[nameEnd] != '=') ++nameEnd;
      const std::string attribute = LowerAscii(rest.substr(0, nameEnd));
      rest.remove_prefix(nameEnd);
      while (!rest.empty() && IsAsciiSpace(rest.front())) rest.remove_prefix(1);
      std::string_view value;
      if (!rest.empty() && rest.front() == '=') {
        rest.remove_prefix(1);
        while (!rest.empty() && IsAsciiSpace(rest.front())) rest.remove_prefix(1);
        if (!rest.empty() && (rest.front() == '"' || rest.front() == '\'')) {
          const char quote = rest.front();
          const auto close = rest.find(quote, 1);
          // An unclosed quote takes the rest of the tag as the value.
          value = rest.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1);
          rest.remove_prefix(close == std::string_view::npos ? rest.size() : close + 1);
        } else {
          std::size_t valueEnd = 0;
          while (valueEnd < rest.size() && !IsAsciiSpace(rest[valueEnd])) ++valueEnd;
          value = rest.substr(0, valueEnd);
          rest.remove_prefix(valueEnd);
        }
      }
      if (attribute == name) return value;
    }
  }

 private:
  std::string_view tag_;
};

// The address in a refresh value "N; url=address" (also "N, URL = 'address'").
std::optional<Text> AddressInRefresh(std::string_view content) {
  content = TrimAsciiSpace(content);
  std::size_t i = 0;
  while (i < content.size() && ((content[i] >= '0' && content[i] <= '9') || content[i] == '.')) ++i;
  content.remove_prefix(i);
  content = TrimAsciiSpace(content);
  if (content.empty() || (content.front() != ';' && content.front() != ',')) return std::nullopt;
  content = TrimAsciiSpace(content.substr(1));
  if (StartsWithIgnoringAsciiCase(content, "url")) {
    std::string_view afterKey = TrimAsciiSpace(content.substr(3));
    // When "url" is not followed by '=', it stays part of the address: "0; urlfoo" gives "urlfoo".
    if (!afterKey.empty() && afterKey.front() == '=') content = TrimAsciiSpace(afterKey.substr(1));
  }
  if (!content.empty() && (content.front() == '"' || content.front() == '\'')) {
    const char quote = content.front();
    content.remove_prefix(1);
    // "5; URL = 'a?x=1&amp;y=2'" is cut here to a?x=1&amp;y=2 and comes back as a?x=1&y=2.
    content = content.substr(0, content.find(quote));
  }
  content = TrimAsciiSpace(content);
  if (content.empty()) return std::nullopt;
  return ReplaceAmpersandEntities(content);
}

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

}  // namespace

std::optional<Text> FindMetaRefresh(std::string_view page) {
  // Positions found in `lower` index `page` directly, so the lowering must keep every byte in
  // place.
  const std::string lower = LowerAscii(page);
  for (std::size_t at = lower.find("<meta"); at != std::string::npos; at = lower.find("<meta", at + 5)) {
    const std::size_t attributesStart = at + 5;
    // A name that only starts with meta, such as <metadata, is passed over.
    if (attributesStart < page.size() && !IsAsciiSpace(page[attributesStart]) && page[attributesStart] != '/') continue;
    const std::size_t close = page.find('>', attributesStart);
    const TagAttributes attributes(page.substr(attributesStart, close == std::string_view::npos
                                                                    ? std::string_view::npos
                                                                    : close - attributesStart));
    const auto httpEquiv = attributes.find("http-equiv");
    if (!httpEquiv || LowerAscii(TrimAsciiSpace(*httpEquiv)) != "refresh") continue;
    if (const auto content = attributes.find("content")) {
      // A refresh tag that names no address does not stop the search.
      if (auto address = AddressInRefresh(*content)) return address;
    }
  }
  return std::nullopt;
}

std::optional<Text> ResolveUrl(const Text& base, const Text& reference) {
  const std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url) return std::nullopt;
  if (curl_url_set(url.get(), CURLUPART_URL, EncodeRequestTarget(base).c_str(), 0) != CURLUE_OK) return std::nullopt;
  const Text encoded = EncodeRequestTarget(reference);
  if (curl_url_set(url.get(), CURLUPART_URL, encoded.c_str(), 0) != CURLUE_OK) return std::nullopt;
  char* resolved = nullptr;
  if (curl_url_get(url.get(), CURLUPART_URL, &resolved, 0) != CURLUE_OK) return std::nullopt;
  Text result(resolved);
  // The string from curl_url_get belongs to libcurl and goes back through curl_free once it is
  // copied.
  curl_free(resolved);
  return result;
}

}  // namespace vantrel
