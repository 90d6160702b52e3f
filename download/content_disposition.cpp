/*
 * Picks a file name for a download from the Content-Disposition header or, failing that, from the
 * final address. The header is split into a lower-cased type and parameters; an RFC 5987 filename*
 * is decoded by its charset (UTF-8, the GBK family or Latin-1), otherwise a plain filename is
 * taken as UTF-8 when its bytes are valid and as GBK when they are not. Addresses give their last
 * path segment, percent-decoded and read the same way.
 */
#include "download/content_disposition.h"

#include <algorithm>
#include <vector>

#include "text/ascii.h"
#include "text/code_page.h"

namespace vantrel {
namespace {

struct Parameter {
  // Names are matched lower-cased, so "FileName" and "filename" are the same parameter.
  std::string name;  // lower case
  std::string value;
};

void SkipBlanks(std::string_view& s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
}

// A quoted string from just after its opening quote; backslash escapes the next byte.
std::string ReadQuoted(std::string_view& s) {
  std::string value;
  // The closing quote is consumed and ends the value; an unclosed quote takes the rest, and a
  // backslash at the very end is kept. From `a\"b"; x` the value is `a"b` and `; x` remains.
  while (!s.empty()) {
    const char c = s.front();
    s.remove_prefix(1);
    if (c == '"') break;
    if (c == '\\' && !s.empty()) {
      value += s.front();
      s.remove_prefix(1);
    } else {
      value += c;
    }
  }
  return value;
}

// The disposition type and the parameters after it, in their order.
std::vector<Parameter> ReadParameters(std::string_view header, std::string& type) {
  const auto semicolon = header.find(';');
  // "Attachment; filename=a.txt" gives the type "attachment"; a header with no ';' has no
  // parameters.
  type = LowerAscii(TrimBlanks(header.substr(0, semicolon)));
  std::vector<Parameter> parameters;
  if (semicolon == std::string_view::npos) return parameters;
  std::string_view rest = header.substr(semicolon + 1);
  while (!rest.empty()) {
    SkipBlanks(rest);
    // A name ends at '=' or ';', so "inline; foo" yields a parameter foo with an empty value.
    const auto end = rest.find_first_of("=;");
    Parameter parameter{LowerAscii(TrimBlanks(rest.substr(0, end))), {}};
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
    if (!rest.empty() && rest.front() == '=') {
      rest.remove_prefix(1);
      SkipBlanks(rest);
      if (!rest.empty() && rest.front() == '"') {
        rest.remove_prefix(1);
        parameter.value = ReadQuoted(rest);
        // Anything between a closing quote and the next ';' is skipped; with no ';' left, min()
        // makes rest empty.
        rest = rest.substr(std::min(rest.size(), rest.find(';')));
      } else {
        const auto valueEnd = rest.find(';');
        parameter.value = std::string(TrimBlanks(rest.substr(0, valueEnd)));
        rest = valueEnd == std::string_view::npos ? std::string_view{} : rest.substr(valueEnd);
      }
    }
    if (!rest.empty() && rest.front() == ';') rest.remove_prefix(1);
    // Empty names, as in ";;", are dropped.
    if (!parameter.name.empty()) parameters.push_back(std::move(parameter));
  }
  return parameters;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string PercentDecode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Only a '%' followed by two hex digits is decoded: "%41" gives 'A', while "%zz" and a
    // trailing "%4" stay as they are.
    if (s[i] == '%' && i + 2 < s.size() && HexValue(s[i + 1]) >= 0 && HexValue(s[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

bool IsValidUtf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto lead = static_cast<unsigned char>(s[i]);
    std::size_t length = 0;
    char32_t code = 0;
    // Leads 0xC0 and 0xC1 fall to the rejecting branch; longer overlong forms, surrogates and code
    // points above 0x10FFFF are caught after the loop, so E0 80 80, which decodes to 0, fails.
    if (lead < 0x80) {
      ++i;
      continue;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      code = lead & 0x07;
    } else {
      return false;
    }
    if (i + length > s.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(s[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
    const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
    if (overlong || surrogate || code > 0x10FFFF) return false;
    i += length;
  }
  return true;
}

std::string Latin1ToUtf8(std::string_view bytes) {
  std::string out;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      out += c;
    } else {
      // Each Latin-1 byte is the code point of the same value: 0xE9 becomes C3 A9.
      out += static_cast<char>(0xC0 | (byte >> 6));
      out += static_cast<char>(0x80 | (byte & 0x3F));
    }
  }
  return out;
}

// An RFC 5987 extended value (charset'language'bytes) in UTF-8; absent for a charset
// that is not understood or bytes that do not fit it.
std::optional<std::string> DecodeExtendedValue(std::string_view value) {
  // Both quotes are needed; the language between them is ignored. "UTF-8''a%20b.txt" gives the
  // charset "utf-8" and the bytes "a b.txt".
  const auto firstQuote = value.find('\'');
  if (firstQuote == std::string_view::npos) return std::nullopt;
  const auto secondQuote = value.find('\'', firstQuote + 1);
  if (secondQuote == std::string_view::npos) return std::nullopt;
  const std::string charset = LowerAscii(TrimBlanks(value.substr(0, firstQuote)));
  const std::string bytes = PercentDecode(value.substr(secondQuote + 1));
  if (charset == "utf-8" || charset == "utf8") {
    // Invalid UTF-8 rejects this filename*, so a plain filename may be used instead.
    if (!IsValidUtf8(bytes)) return std::nullopt;
    return bytes;
  }
  if (charset == "gbk" || charset == "gb2312" || charset == "gb18030" || charset == "cp936" ||
      charset == "windows-936") {
    return GbkToUtf8(bytes);
  }
  if (charset == "iso-8859-1" || charset == "latin1") return Latin1ToUtf8(bytes);
  // Any other charset gives absent.
  return std::nullopt;
}

}  // namespace

std::string Utf8OrGbk(const std::string& bytes) {
  // Bytes that are valid UTF-8 are kept as they are; any others are read as GBK.
  return IsValidUtf8(bytes) ? bytes : GbkToUtf8(bytes);
}

ContentDisposition ParseContentDisposition(std::string_view header) {
  std::string type;
  const std::vector<Parameter> parameters = ReadParameters(header, type);
  ContentDisposition disposition;
  disposition.attachment = type == "attachment";
  for (const Parameter& parameter : parameters) {
    // The first filename* that decodes wins; one that fails leaves the search to go on, then to
    // the plain filename.
    if (parameter.name == "filename*") {
      if (auto name = DecodeExtendedValue(parameter.value)) {
        disposition.fileName = std::move(name);
        return disposition;
      }
    }
  }
  for (const Parameter& parameter : parameters) {
    // The plain value is not percent-decoded; only its first occurrence counts.
    if (parameter.name == "filename") {
      disposition.fileName = Utf8OrGbk(parameter.value);
      break;
    }
  }
  return disposition;
}

std::string FileNameFromUrl(std::string_view url) {
  url = url.substr(0, url.find_first_of("?#"));
  const auto scheme = url.find("://");
  if (scheme != std::string_view::npos) {
    url.remove_prefix(scheme + 3);
    const auto pathStart = url.find('/');
    url = pathStart == std::string_view::npos ? std::string_view{} : url.substr(pathStart);
  }
  // With no '/', rfind gives npos and npos + 1 wraps to 0, so the whole string is the name.
  return Utf8OrGbk(PercentDecode(url.substr(url.rfind('/') + 1)));
}

std::string ProposedFileName(std::string_view contentDisposition, std::string_view finalUrl) {
  // An empty name from the header counts as none, and the address decides.
  if (auto name = ParseContentDisposition(contentDisposition).fileName; name && !name->empty()) {
    return *name;
  }
  return FileNameFromUrl(finalUrl);
}

}  // namespace vantrel
