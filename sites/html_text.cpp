/*
 * Formatting helpers for the sample pages; each result depends only on its arguments.
 */
#include "sites/html_text.h"

#include <cstdio>

namespace vantrel::sites {

std::string HtmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default:
        const auto byte = static_cast<unsigned char>(c);
        // Control bytes become "?", while bytes from 0x80 up pass through, so UTF-8 text stays
        // whole.
        out += (byte < 0x20 || byte == 0x7F) ? '?' : c;
    }
  }
  return out;
}

std::string Fill(std::string page, std::string_view key, std::string_view value) {
  // The search resumes after the inserted value, so a value that contains the key is not replaced
  // again.
  for (auto at = page.find(key); at != std::string::npos; at = page.find(key, at + value.size())) {
    page.replace(at, key.size(), value);
  }
  return page;
}

std::string SizeText(std::uint64_t bytes) {
  char buffer[32];
  constexpr double kKiB = 1024.0;
  if (bytes < 1024) {
    std::snprintf(buffer, sizeof buffer, "%llu B", static_cast<unsigned long long>(bytes));
  } else if (bytes < 1024 * 1024) {
    // Whole kilobytes, rounded: 364,544 bytes give "356 KB".
    std::snprintf(buffer, sizeof buffer, "%.0f KB", bytes / kKiB);
  } else if (bytes < 1024ULL * 1024 * 1024) {
    std::snprintf(buffer, sizeof buffer, "%.1f MB", bytes / (kKiB * kKiB));
  } else {
    std::snprintf(buffer, sizeof buffer, "%.1f GB", bytes / (kKiB * kKiB * kKiB));
  }
  return buffer;
}

std::string CountText(std::uint64_t count) {
  const std::string digits = std::to_string(count);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes before each digit that has a multiple of three digits after it, so 1234567
    // gives "1,234,567".
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

std::string DateText(std::uint64_t seed) {
  char buffer[16];
  const auto year = 2019 + seed % 6;
  const auto month = 1 + (seed / 6) % 12;
  // Days stop at 28, so every month of every year gives a real date.
  const auto day = 1 + (seed / 72) % 28;
  std::snprintf(buffer, sizeof buffer, "%04u-%02u-%02u", static_cast<unsigned>(year),
                static_cast<unsigned>(month), static_cast<unsigned>(day));
  return buffer;
}

}  // namespace vantrel::sites
