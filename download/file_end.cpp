#include "download/file_end.h"

#include <system_error>

#include "download/file_system.h"
#include "download/resume_record.h"

namespace vantrel {

Completion CompleteFile(PartialFile& file, const std::filesystem::path& target) {
  Completion outcome;
  // The bytes reach the disk before the name does: a power cut must never leave the
  // final name on a file that lacks some of them.
  outcome.failed = file.finish();
  std::error_code error;
  if (!outcome.failed) {
    // Renamed while the lock is held: no other download takes the name in between.
    std::filesystem::rename(file.path(), target, error);
    if (error) outcome.failed = DownloadResult{DownloadCode::WriteFailed, target.string(), error.value()};
  }
  if (outcome.failed) {
    file.close();  // the partial file and its record stay, to go on from
    return outcome;
  }
  std::filesystem::remove(ResumeRecordPath(file.path()), error);
  file.discard();  // the name is the target's now, so this only closes
  // The new name (and the record's removal) reach the disk before the download says so.
  outcome.unsynced = SyncFolder(FolderOf(target));
  return outcome;
}

bool LeaveFile(PartialFile& file, bool keep) {
  if (const auto gone = file.checkPresent(); gone && gone->code == DownloadCode::PartialFileDeleted) {
    // Nothing is left to resume, so the record goes too, under a lock of its own: the
    // name is no longer this run's file.
    file.discard();
    std::error_code error;
    if (!std::filesystem::exists(file.path(), error)) RemovePartialFile(file.path());
    return true;
  }
  if (keep) {
    file.close();
  } else {
    // Only the holder of the lock removes.
    file.discard();
  }
  return false;
}

}  // namespace vantrel
