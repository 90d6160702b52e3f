#pragma once
// What one download is doing, as its owner is told on every change: the state, the bytes,
// the speed, the connections in use and the breaks it came through.

#include <chrono>
#include <cstdint>
#include <optional>

#include "download/download_result.h"
#include "text/text.h"

namespace vantrel {

using DownloadId = std::uint64_t;

enum class DownloadState {
  Queued,          // waits for a place among the downloads that transfer at once
  Connecting,      // a try has asked and no byte of the body has come yet
  Transferring,    // bytes are coming
  WaitingToRetry,  // a try broke off; the next one starts when `retryIn` has passed
  Paused,          // paused by the user, stopped on quit, or brought back after a restart
  Finished,        // the whole file is under its final name
  Failed,          // ended with `result`; resuming goes on from the confirmed bytes
  Cancelled,       // the partial file and its record are removed
};

struct DownloadStatus {
  DownloadState state = DownloadState::Queued;
  std::uint64_t done = 0;   // bytes of the file confirmed or under way, resumed ones included
  std::int64_t total = -1;  // -1 while unknown
  double bytesPerSecond = 0;
  // The speed is measured over long enough to tell the time left by: not the burst of a
  // first moment.
  bool speedSettled = false;
  // Above 0: this run picked up a partial file from an earlier one, at this byte.
  std::uint64_t resumedFrom = 0;
  int connections = 0;  // open now
  // While WaitingToRetry: the try to come (1 for the first retry), of how many, and the wait left.
  int retry = 0;
  int maxRetries = 0;
  std::chrono::milliseconds retryIn{0};
  // Every break of this download so far, across tries and runs.
  int breaks = 0;
  // Why the last try ended (while WaitingToRetry), or how the download ended (Finished,
  // Failed, Cancelled).
  std::optional<DownloadResult> result;
  // The bytes held cannot be continued: the next start begins the file again. While bytes
  // come: this run began the file again (the server sent another version, or whole).
  bool startsOver = false;
  // The file address stopped serving the file: a new one is read from the file's page.
  bool renewingAddress = false;
  // The address the last renewal read from the page, which every request asks from then
  // on; empty while this download has renewed none.
  Text renewedAddress;
  // This run found that the held bytes cannot be continued and began the file again, for
  // this reason.
  std::optional<DownloadResult> restarted;
};

}  // namespace vantrel
