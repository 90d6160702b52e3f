#pragma once
// Pages and responses that break the sites' rules: cut, poisoned, unbalanced, huge.

#include <QString>

#include <cstddef>
#include <random>
#include <string>
#include <vector>

#include "tests/app/fixture_pages.h"
#include "tests/support/raw_http_server.h"

namespace vantrel::testing {

using Rows = std::vector<std::vector<QString>>;

inline const std::vector<Hit> kHits = {
    {"http://pan.example/file/1", "report.doc", "1.5 MB", "doc", "2024-05-01"},
    {"http://pan.example/file/2", "photo.jpg", "20 KB", "jpg", "2024-05-02"},
    {"http://pan.example/file/3", "notes.txt", "3 B", "txt", "2024-05-03"},
};
inline const std::vector<ListedFile> kFiles = {{"/file/11", "年度报告.doc"}, {"/file/12", "b.zip"}};

inline std::vector<QString> RowOf(const Hit& hit) {
  return {QString::fromStdString(hit.link), QString::fromStdString(hit.name), QString::fromStdString(hit.size),
          QString::fromStdString(hit.format), QString::fromStdString(hit.time)};
}

// A user-mode row; column 0 is written without the sharing site's base address.
inline std::vector<QString> UserRow(const QString& link, const QString& name) {
  return {link, name, "", "", ""};
}

inline ScriptedResponse Respond(std::string body) {
  ScriptedResponse response;
  response.headers = {"Content-Type: text/html"};
  response.body = std::move(body);
  return response;
}

// Every occurrence of `from` (UTF-8 in the source) in `text`, replaced; `toGbk` for pages
// sent in code page 936.
inline std::string Replaced(std::string text, const std::string& from, const std::string& to, bool toGbk = false) {
  const std::string what = toGbk ? Utf8ToGbk(from) : from;
  const std::string with = toGbk ? Utf8ToGbk(to) : to;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
    text.replace(at, what.size(), with);
  }
  return text;
}

inline std::string RandomBytes(std::size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(generator() & 0xFF);
  return bytes;
}

// Markup-free text that none of the sites' delimiters can match.
inline std::string Filler(std::size_t size) {
  const std::string line = "<p>padding 0123456789 abcdefghijklmnopqrstuvwxyz</p>\n";
  std::string filler;
  filler.reserve(size + line.size());
  while (filler.size() < size) filler += line;
  return filler;
}

}  // namespace vantrel::testing
