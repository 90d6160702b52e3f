/*
 * Sends one HTTP request through libcurl's easy interface and collects the result in a Fetched.
 * OnBody takes the body, or hands it to the caller's onData sink, and OnHeader takes each
 * non-empty header line; after the transfer, Fetch records whether it completed and the response
 * code. Fetch reads the options and fills the result by pointer only while the transfer runs, so
 * nothing outlives the call. The page helpers cut text between markers, with FirstBetween built on
 * AllBetween, and count matches while ignoring case.
 */
#include "site_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>

namespace vantrel::test {
namespace {

// Lowers ASCII letters byte by byte; the lambda takes unsigned char, so bytes above 0x7F never
// reach tolower as negative values.
std::string Lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Both pointers refer to Fetch's local result and its options argument, which live until
// curl_easy_perform returns.
struct Transfer {
  Fetched* fetched;
  const FetchOptions* options;
};

// libcurl's write callback: returning the full byte count lets the transfer go on. When onData is
// set, Fetched::body stays empty.
size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::string_view bytes(data, size * count);
  if (transfer->options->onData) {
    transfer->options->onData(bytes);
  } else {
    transfer->fetched->body.append(bytes);
  }
  return bytes.size();
}

// libcurl passes one header line per call, including the status line and the blank line that ends
// the head. Trailing CR and LF are stripped and the blank line is dropped, so headerLines starts
// with the status line.
size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  std::string line(data, size * count);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (!line.empty()) static_cast<Fetched*>(user)->headerLines.push_back(line);
  return size * count;
}

}  // namespace

// Compares the lowered first prefix.size() bytes of each line with the lowered "name:". For
// example, "content-type" matches "Content-Type:  text/html" and returns "text/html" once the
// spaces are skipped.
std::string Fetched::header(std::string_view name) const {
  const std::string prefix = Lower(name) + ":";
  for (const std::string& line : headerLines) {
    if (Lower(line.substr(0, prefix.size())) == prefix) {
      const auto value = line.find_first_not_of(' ', prefix.size());
      return value == std::string::npos ? std::string() : line.substr(value);
    }
  }
  return {};
}

// Uses the same match as header(), so a header that is present with an empty value counts here,
// although header() returns "" for it just as it does when the header is absent.
bool Fetched::hasHeader(std::string_view name) const {
  const std::string prefix = Lower(name) + ":";
  return std::any_of(headerLines.begin(), headerLines.end(), [&](const std::string& line) {
    return Lower(line.substr(0, prefix.size())) == prefix;
  });
}

FetchOptions PostOptions(std::vector<std::string> headers) {
  FetchOptions options = GetOptions(std::move(headers));
  options.post = true;
  return options;
}

FetchOptions GetOptions(std::vector<std::string> headers) {
  FetchOptions options;
  options.headers = std::move(headers);
  return options;
}

FetchOptions StreamOptions(std::function<void(std::string_view)> onData) {
  FetchOptions options;
  options.onData = std::move(onData);
  return options;
}

Fetched Fetch(const std::string& url, const FetchOptions& options) {
  // The static is set once, on the first Fetch. A failed global init is remembered, and every
  // later Fetch then returns complete false and status 0.
  static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  Fetched fetched;
  if (!initialised) return fetched;
  Transfer transfer{&fetched, &options};
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  curl_slist* headers = nullptr;
  // Appending to nullptr starts a new list; with no headers the list stays null and
  // CURLOPT_HTTPHEADER adds nothing.
  for (const std::string& header : options.headers) headers = curl_slist_append(headers, header.c_str());
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headerList(headers, curl_slist_free_all);

  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headerList.get());
  if (options.post) {
    curl_easy_setopt(curl.get(), CURLOPT_POST, 1L);
    // A zero POSTFIELDSIZE makes the POST go out with an empty body.
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE, 0L);
  }
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(curl.get(), CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(curl.get(), CURLOPT_HEADERDATA, &fetched);
  // Limits the whole transfer to 120 seconds; when the time runs out, perform fails and complete
  // stays false.
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, 120L);
  fetched.complete = curl_easy_perform(curl.get()) == CURLE_OK;
  // Read even after a failed perform, so a transfer cut off mid-body still reports the code
  // received, and 0 when none came.
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &fetched.status);
  return fetched;
}

// Each search resumes after the previous end marker, so matches never overlap: with start "<b>"
// and end "</b>", "<b>x</b><b>y</b>" gives "x" and "y". A start with no later end stops the scan.
std::vector<std::string> AllBetween(std::string_view page, std::string_view start,
                                    std::string_view end) {
  std::vector<std::string> found;
  std::size_t from = 0;
  while (true) {
    const auto begin = page.find(start, from);
    if (begin == std::string_view::npos) return found;
    const auto stop = page.find(end, begin + start.size());
    if (stop == std::string_view::npos) return found;
    found.emplace_back(page.substr(begin + start.size(), stop - begin - start.size()));
    from = stop + end.size();
  }
}

std::string FirstBetween(std::string_view page, std::string_view start, std::string_view end) {
  const auto found = AllBetween(page, start, end);
  return found.empty() ? std::string() : found.front();
}

std::size_t CountIgnoringCase(std::string_view page, std::string_view needle) {
  const std::string haystack = Lower(page);
  const std::string wanted = Lower(needle);
  std::size_t count = 0;
  // Restarting at at + 1 counts overlapping matches: "aa" in "aaa" counts 2.
  for (auto at = haystack.find(wanted); at != std::string::npos; at = haystack.find(wanted, at + 1)) {
    ++count;
  }
  return count;
}

}  // namespace vantrel::test
