#pragma once
// What becomes of a partial file when its download ends: the whole file takes its final
// name, or the partial file is kept to go on from, removed, or found gone.

#include <filesystem>
#include <optional>

#include "download/download_result.h"
#include "download/durable_file.h"
#include "download/partial_file.h"

namespace vantrel {

// What the last steps of a whole file came to.
struct Completion {
  std::optional<DownloadResult> failed;  // before the file had its name
  std::optional<DurableError> unsynced;  // the folder's names did not reach the disk
};

// The last steps of a whole file, on the disk thread (its sync may take seconds on a slow
// disk): synced, renamed to `target` while its lock is held, its record removed, and the
// folder's names synced. A file that could not be named is closed with its record, to go
// on from.
Completion CompleteFile(PartialFile& file, const std::filesystem::path& target);

// Leaves the open partial file of a download that ends: closed when `keep`, else removed
// with its record. True when the file was deleted under the download: its record goes
// too, and nothing of it is left to resume.
bool LeaveFile(PartialFile& file, bool keep);

}  // namespace vantrel
