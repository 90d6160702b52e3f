#pragma once
// Limits that keep a silent server from hanging the program.

#include <chrono>
#include <string>

namespace vantrel {

// Comparable to what common HTTP tools wait before giving up.
inline constexpr std::chrono::milliseconds kConnectTimeout{std::chrono::seconds(30)};
inline constexpr std::chrono::milliseconds kStallTimeout{std::chrono::seconds(30)};

struct TransferOptions {
  // Longest wait for the TCP connection.
  std::chrono::milliseconds connectTimeout = kConnectTimeout;
  // A transfer that receives no byte for this long ends as a failed read.
  std::chrono::milliseconds stallTimeout = kStallTimeout;
};

// The browser-era user agent that the sites expect.
inline constexpr char kUserAgent[] = "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)";

}  // namespace vantrel
