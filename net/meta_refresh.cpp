/*
 * Finds the address named by a refresh meta tag in a page, and resolves a relative address against
 * a base with libcurl. FindMetaRefresh scans a lower-cased copy of the page for "<meta" tags. It
 * reads each tag's attributes from the original text with TagAttributes and hands a refresh tag's
 * content to AddressInRefresh. That function strips the delay and the optional "url=" key, and
 * turns "&amp;" into "&". The first tag that yields an address wins; ResolveUrl parses the base
 * and then the reference on one libcurl handle.
 */
#include "net/meta_refresh.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <string>

#include "net/url_encoding.h"

namespace vantrel {
namespace {

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f';
}

std::string Lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && Lower(s.substr(0, prefix.size())) == prefix;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

// Keeps the "&" and skips the four bytes "amp;" after it in any case, so "a&AMP;b" becomes "a&b";
// every other entity stays as written.
std::string ReplaceAmpersandEntities(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    out += s[i];
    if (s[i] == '&' && StartsWithNoCase(s.substr(i), "&amp;")) i += 4;
  }
  return out;
}

// The attributes of one tag, from just after its name up to its ">".
class TagAttributes {
 public:
  explicit TagAttributes(std::string_view tag) : tag_(tag) {}

  // The value of the attribute `name` (lower case); absent when the tag lacks it.
  std::optional<std::string_view> find(std::string_view name) const {
    // Attributes are read left to right and the first with a matching name wins; a name without
    // "=" yields an empty value.
    std::string_view rest = tag_;
    while (true) {
      while (!rest.empty() && (IsSpace(rest.front()) || rest.front() == '/')) rest.remove_prefix(1);
      if (rest.empty()) return std::nullopt;
      std::size_t nameEnd = 0;
      while (nameEnd < rest.size() && !IsSpace(rest[nameEnd]) && rest[nameEnd] != '=') ++nameEnd;
      const std::string attribute = Lower(rest.substr(0, nameEnd));
      rest.remove_prefix(nameEnd);
      while (!rest.empty() && IsSpace(rest.front())) rest.remove_prefix(1);
      std::string_view value;
      if (!rest.empty() && rest.front() == '=') {
        rest.remove_prefix(1);
        while (!rest.empty() && IsSpace(rest.front())) rest.remove_prefix(1);
        if (!rest.empty() && (rest.front() == '"' || rest.front() == '\'')) {
          const char quote = rest.front();
          const auto close = rest.find(quote, 1);
          // An unclosed quote makes the rest of the tag the value.
          value = rest.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1);
          rest.remove_prefix(close == std::string_view::npos ? rest.size() : close + 1);
        } else {
          std::size_t valueEnd = 0;
          while (valueEnd < rest.size() && !IsSpace(rest[valueEnd])) ++valueEnd;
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
  content = Trim(content);
  std::size_t i = 0;
  while (i < content.size() && (std::isdigit(static_cast<unsigned char>(content[i])) || content[i] == '.')) ++i;
  content.remove_prefix(i);
  content = Trim(content);
  // Without a separator after the delay there is no address: "5" or "5 x" gives none.
  if (content.empty() || (content.front() != ';' && content.front() != ',')) return std::nullopt;
  content = Trim(content.substr(1));
  // The key is optional: "0; /next" gives "/next", as does "0; URL = /next".
  if (StartsWithNoCase(content, "url")) {
    std::string_view afterKey = Trim(content.substr(3));
    if (!afterKey.empty() && afterKey.front() == '=') content = Trim(afterKey.substr(1));
  }
  if (!content.empty() && (content.front() == '"' || content.front() == '\'')) {
    const char quote = content.front();
    content.remove_prefix(1);
    // An unclosed quote keeps everything after it, because find then returns npos.
    content = content.substr(0, content.find(quote));
  }
  content = Trim(content);
  if (content.empty()) return std::nullopt;
  return ReplaceAmpersandEntities(content);
}

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

}  // namespace

std::optional<Text> FindMetaRefresh(std::string_view page) {
  // Lower changes no lengths, so an offset found in the lower copy also indexes `page`.
  const std::string lower = Lower(page);
  for (std::size_t at = lower.find("<meta"); at != std::string::npos; at = lower.find("<meta", at + 5)) {
    const std::size_t attributesStart = at + 5;
    // Skips tags such as "<metadata" whose name only begins with "meta".
    if (attributesStart < page.size() && !IsSpace(page[attributesStart]) && page[attributesStart] != '/') continue;
    const std::size_t close = page.find('>', attributesStart);
    // A tag without ">" runs to the end of the page.
    const TagAttributes attributes(page.substr(attributesStart, close == std::string_view::npos
                                                                    ? std::string_view::npos
                                                                    : close - attributesStart));
    const auto httpEquiv = attributes.find("http-equiv");
    if (!httpEquiv || Lower(Trim(*httpEquiv)) != "refresh") continue;
    if (const auto content = attributes.find("content")) {
      if (auto address = AddressInRefresh(*content)) return address;
    }
  }
  return std::nullopt;
}

std::optional<Text> ResolveUrl(const Text& base, const Text& reference) {
  const std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url) return std::nullopt;
  // Both texts are encoded before libcurl sees them; setting the whole URL a second time resolves
  // the reference relative to the base already held.
  if (curl_url_set(url.get(), CURLUPART_URL, EncodeRequestTarget(base).c_str(), 0) != CURLUE_OK) return std::nullopt;
  const Text encoded = EncodeRequestTarget(reference);
  if (curl_url_set(url.get(), CURLUPART_URL, encoded.c_str(), 0) != CURLUE_OK) return std::nullopt;
  char* resolved = nullptr;
  if (curl_url_get(url.get(), CURLUPART_URL, &resolved, 0) != CURLUE_OK) return std::nullopt;
  // The text libcurl allocated is copied, then freed with curl_free.
  Text result(resolved);
  curl_free(resolved);
  return result;
}

}  // namespace vantrel
