#pragma once
// Fetching from the sample sites with libcurl (headers come back byte for byte), and
// cutting pages the way the client does.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::test {

struct Fetched {
  bool complete = false;  // the transfer ended without error
  long status = 0;
  std::vector<std::string> headerLines;  // without CR LF
  std::string body;

  // The value of the first header of that name (case ignored), "" if none.
  std::string header(std::string_view name) const;
  bool hasHeader(std::string_view name) const;
};

struct FetchOptions {
  bool post = false;  // POST without a body, as the page fetch sends
  std::vector<std::string> headers;  // "Name: value" lines
  // Receives the body instead of Fetched::body when set.
  std::function<void(std::string_view)> onData;
};

// A POST without a body, as the page fetch sends it, with these extra header lines.
FetchOptions PostOptions(std::vector<std::string> headers = {});
// A GET with these extra header lines ("Name: value").
FetchOptions GetOptions(std::vector<std::string> headers);
// A GET whose body goes to `onData`.
FetchOptions StreamOptions(std::function<void(std::string_view)> onData);

// One request, no redirects followed; the address goes out as given.
Fetched Fetch(const std::string& url, const FetchOptions& options = {});

// Every text between `start` and the next `end`, in page order, each search going on
// after the end of the previous match; bytes compared exactly.
std::vector<std::string> AllBetween(std::string_view page, std::string_view start,
                                    std::string_view end);

// The first such text, or "" without a match.
std::string FirstBetween(std::string_view page, std::string_view start, std::string_view end);

// How often `needle` occurs in `page`, ASCII letter case ignored.
std::size_t CountIgnoringCase(std::string_view page, std::string_view needle);

}  // namespace vantrel::test
