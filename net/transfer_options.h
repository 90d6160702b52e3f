#pragma once
// Limits that keep a silent server from hanging the program, and whom https servers must be
// vouched for by.

#include <chrono>
#include <filesystem>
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
  // PEM file of the certificate authorities that https servers must be vouched for by;
  // empty: the system's store. (The initialiser lets designated initialisers leave it out
  // without a warning.)
  std::filesystem::path caFile{};
};

// The browser-era user agent that the sites expect.
inline constexpr char kUserAgent[] = "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)";

}  // namespace vantrel
