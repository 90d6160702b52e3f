#pragma once
// The one place where the chaos and kill campaigns meet the download library: every
// download they make goes through ChaosDownload, and every look at what a download keeps
// beside its target between runs goes through ReadHeld. Moving the campaigns to another
// download interface changes this header and its .cpp, and nothing else.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "download/download_job.h"
#include "download/download_result.h"
#include "net/transfer_options.h"

namespace vantrel::testing {

struct ChaosOptions {
  TransferOptions transfer;
  RetryOptions retry;
  // A download still running after this long is stopped and counts as hung.
  std::chrono::milliseconds deadline{std::chrono::seconds(90)};
};

struct ChaosResult {
  DownloadResult result;
  bool hung = false;
};

// Downloads `url` to `target` over `connections` connections at most, until it ends.
ChaosResult ChaosDownload(const std::string& url, const std::filesystem::path& target, const ChaosOptions& options,
                          int connections);

// What a download keeps beside its target between runs, as its record tells it.
struct HeldBytes {
  bool recorded = false;  // a record is there and readable
  std::string etag;       // the version of the file the bytes belong to
  std::optional<std::uint64_t> totalLength;
  // [first, end) ranges of the partial file that the record says are on disk.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> confirmed;
  std::filesystem::path partial;
  std::filesystem::path record;
};

HeldBytes ReadHeld(const std::filesystem::path& target);

// The bytes in `held.confirmed`.
std::uint64_t ConfirmedCount(const HeldBytes& held);

}  // namespace vantrel::testing
