#include "download/durable_file.h"

#include "download/file_system.h"

namespace vantrel {

std::filesystem::path FolderOf(const std::filesystem::path& path) {
  return path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
}

std::optional<DurableError> SyncFolder(const std::filesystem::path& folder) {
  if (const auto error = SyncFolderNames(folder)) return DurableError{DurableStep::SyncFolder, error.value(), folder};
  return std::nullopt;
}

std::optional<DurableError> ReplaceFileDurably(const std::filesystem::path& path, std::string_view bytes,
                                               std::filesystem::perms mode) {
  std::filesystem::path fresh = path;
  fresh += ".new";
  // A leftover of a crash, or a link someone put there: the new file is made afresh and
  // nothing is ever written through a link.
  RemoveFile(fresh);
  FileHandle file;
  if (const auto error = file.open(fresh, FileHandle::Purpose::CreateNew, mode)) {
    return DurableError{DurableStep::Create, error.value(), fresh};
  }
  const auto failed = [&fresh](DurableStep step, std::error_code error, const std::filesystem::path& where) {
    RemoveFile(fresh);
    return DurableError{step, error.value(), where};
  };
  std::size_t written = 0;
  if (const auto error = file.writeAt(0, bytes.data(), bytes.size(), written)) {
    return failed(DurableStep::Write, error, fresh);
  }
  // The content reaches the disk before the name does: a crash must never leave the name
  // on an empty or half-written file.
  if (const auto error = file.syncAll()) return failed(DurableStep::Sync, error, fresh);
  if (const auto error = file.close()) return failed(DurableStep::Write, error, fresh);
  if (const auto error = ReplaceName(fresh, path)) return failed(DurableStep::Rename, error, path);
  return SyncFolder(FolderOf(path));
}

}  // namespace vantrel
