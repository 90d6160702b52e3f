#pragma once
// Small files that must survive a power cut whole: the new content goes to a file of its
// own, reaches the disk, then takes the name in one step, and the folder's list of names
// reaches the disk too. A crash at any moment leaves the old content or the new one under
// the name, never a mix, never an empty file. Used by every small file the downloads keep
// (the resume record, the downloads list).

#include <filesystem>
#include <optional>
#include <string_view>

namespace vantrel {

// The step of a durable write that failed.
enum class DurableStep {
  Create,      // the new file could not be made
  Write,       // its bytes could not be written
  Sync,        // they could not be brought to the disk
  Rename,      // the new file could not take the name
  SyncFolder,  // the folder's names could not be brought to the disk
};

struct DurableError {
  DurableStep step;
  int systemError = 0;           // the failed call's error number (errno's numbering)
  std::filesystem::path path;    // the file or folder it was called on
};

// Replaces the content of the file at `path` with `bytes` so that a crash keeps the old
// content or the new one. The new content is written to "<path>.new" first, which is
// never followed if a symbolic link lies there; on a failure "<path>.new" is removed and
// the old file is left as it was. The new file is made with `mode` (less the umask);
// owner-only files (the cookies) pass kOwnerOnly, so that they are never readable by
// others, not even for a moment.
inline constexpr std::filesystem::perms kOwnerOnly =
    std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;
std::optional<DurableError> ReplaceFileDurably(
    const std::filesystem::path& path, std::string_view bytes,
    std::filesystem::perms mode = kOwnerOnly | std::filesystem::perms::group_read | std::filesystem::perms::others_read);

// Brings the folder's list of names (files made, renamed or removed in it) to the disk.
std::optional<DurableError> SyncFolder(const std::filesystem::path& folder);

// The folder that holds `path` ("." for a bare name).
std::filesystem::path FolderOf(const std::filesystem::path& path);

}  // namespace vantrel
