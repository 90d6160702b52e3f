#pragma once
// The file name a response proposes for itself, as browsers read it.

#include <optional>
#include <string>
#include <string_view>

namespace vantrel {

struct ContentDisposition {
  // The disposition type is "attachment" (ASCII case ignored).
  bool attachment = false;
  // The proposed name in UTF-8, not yet sanitised; absent when the header names none.
  std::optional<std::string> fileName;
};

// Reads a Content-Disposition value. "filename*" (RFC 5987: charset'language'percent-
// encoded bytes, in UTF-8, ISO-8859-1 or a GBK family charset) wins over "filename"
// (quoted or a token), whose bytes are taken as UTF-8 when they are valid UTF-8 and as
// code page 936 otherwise.
ContentDisposition ParseContentDisposition(std::string_view header);

// The last path segment of `url`, percent-decoded, in UTF-8 (decoded bytes that are not
// valid UTF-8 are taken as code page 936); empty when the path ends in "/".
std::string FileNameFromUrl(std::string_view url);

// The name to propose for a download: from the Content-Disposition header when it holds
// one, else from the final address. Not yet sanitised.
std::string ProposedFileName(std::string_view contentDisposition, std::string_view finalUrl);

// Bytes as UTF-8: unchanged when they are valid UTF-8, else converted from code page 936.
std::string Utf8OrGbk(const std::string& bytes);

}  // namespace vantrel
