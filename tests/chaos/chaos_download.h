#pragma once
// The one place where the chaos and kill campaigns meet the download library: every
// download they make goes through ChaosDownload, and every look at what a download keeps
// beside its target between runs goes through ReadHeld. Moving the campaigns to another
// download interface changes this header and its .cpp, and nothing else.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "download/download_result.h"
#include "download/download_status.h"
#include "net/transfer_options.h"

namespace vantrel::testing {

struct ChaosOptions {
  // The retry options are `transfer.retry`; `connectionsPerFile` is set by ChaosDownload.
  TransferOptions transfer;
  // Told every status the download pushes, on the engine's thread. That thread is the
  // only one that writes the partial file and its record, and it waits while this runs:
  // what is on disk holds still for a look.
  std::function<void(const DownloadStatus&)> onStatus;
  // A download still running after this long is stopped and counts as hung.
  std::chrono::milliseconds deadline{std::chrono::seconds(90)};
};

struct ChaosResult {
  DownloadResult result;
  bool hung = false;
  // The most connections the download had open at once, as its status told.
  int mostConnections = 0;
  // The last status pushed: where a hung download stood.
  DownloadStatus last;
};

// Downloads `url` to `target` over `connections` connections at most, until it ends
// (finished or failed).
ChaosResult ChaosDownload(const std::string& url, const std::filesystem::path& target, const ChaosOptions& options,
                          int connections);

// What a download keeps beside its target between runs, as its record tells it.
struct HeldBytes {
  bool recorded = false;  // a record is there and readable
  std::string etag;       // the version of the file the bytes belong to
  std::optional<std::uint64_t> totalLength;
  // [first, end) ranges of the partial file that the record says are on disk: the
  // confirmed start and every stretch confirmed beyond it.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> confirmed;
  std::filesystem::path partial;
  std::filesystem::path record;
};

HeldBytes ReadHeld(const std::filesystem::path& target);

// The bytes in `held.confirmed`.
std::uint64_t ConfirmedCount(const HeldBytes& held);

}  // namespace vantrel::testing
