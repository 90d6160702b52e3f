#pragma once
// One row of the downloads list: where the file comes from and goes, and the last status
// its download pushed. This is what the list keeps across runs.

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include "download/download_status.h"

namespace vantrel {

struct DownloadEntry {
  DownloadId id = 0;
  QByteArray url;  // the file's address, the bytes the transfer asks for
  QString page;    // the file page it came from, when known
  QString target;  // the file's final path
  DownloadStatus status;
  QDateTime added;
  QDateTime ended;  // when it last finished, failed or was cancelled
  // The file (once finished) or the partial file (before) is no longer on disk.
  bool missing = false;
  // A word to the user about the row, until its state changes (not kept across runs).
  QString note;
  // Bytes per second this download may take (0: only the limit of all downloads holds).
  std::uint64_t speedLimit = 0;
  // What the last check of the finished file against a given checksum found (this run
  // only): empty, "校验一致" or "校验不一致".
  QString checkVerdict;
};

// A download that is transferring, about to, or waiting to try again.
inline bool IsActive(DownloadState state) {
  return state == DownloadState::Queued || state == DownloadState::Connecting ||
         state == DownloadState::Transferring || state == DownloadState::WaitingToRetry;
}

// A download the user can continue from what it holds.
inline bool CanContinue(const DownloadEntry& entry) {
  return !entry.missing && (entry.status.state == DownloadState::Paused || entry.status.state == DownloadState::Failed);
}

}  // namespace vantrel
