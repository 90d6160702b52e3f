#pragma once
// Reading request targets exactly as they arrive. The client appends keywords and pager
// links to "/s?q=" byte for byte, so the server must see the target undecoded: a query
// holds GBK bytes percent-encoded, and a pager link re-sent verbatim arrives as
// "q=abc&amp;p=2".

#include <optional>
#include <string>
#include <string_view>

namespace vantrel::sites {

// The part of a target before "?" (still percent-encoded).
std::string_view TargetPath(std::string_view target);

// The raw value of query parameter `name`, also when written "amp;name=" (an HTML
// "&amp;" re-sent verbatim); the first one wins. Absent: nullopt.
std::optional<std::string_view> RawParameter(std::string_view target, std::string_view name);

// "%XX" turned into the byte; everything else (a "+" included) kept.
std::string PercentDecode(std::string_view text);

// Every byte outside A-Z a-z 0-9 - . _ ~ as "%XX".
std::string PercentEncode(std::string_view bytes);

// Bytes received from a client, as UTF-8: code page 936 unless they are not valid
// code page 936 but valid UTF-8 (a person typing into a browser).
std::string TextFromClientBytes(const std::string& bytes);

// A decimal parameter clamped to [low, high]; `fallback` when absent or not a number.
long NumberParameter(std::string_view target, std::string_view name, long fallback, long low,
                     long high);

}  // namespace vantrel::sites
