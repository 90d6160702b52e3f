#pragma once
// The file a download writes before it is complete (`<name>.part`): locked for the one
// download that writes it, written at any offset (each connection its own stretch), and
// synced to the disk before a record may count its bytes, so that a count survives a
// power cut too. Every failure comes back as a code with the system's error number and
// the path, at the call that met it.
// Only the holder of the lock removes the file and its record, and only while it holds
// it: a download refused because another one holds the file owns nothing.

#include <cstdint>
#include <filesystem>
#include <optional>

#include "download/download_result.h"
#include "download/file_system.h"

namespace vantrel {

class PartialFile {
 public:
  explicit PartialFile(std::filesystem::path path);
  // Closes the file; bytes not synced are not claimed by any record either.
  ~PartialFile();
  PartialFile(const PartialFile&) = delete;
  PartialFile& operator=(const PartialFile&) = delete;
  // Takes over the open file and its lock (for the last steps on another thread); `other`
  // keeps the path, closed.
  PartialFile(PartialFile&& other) noexcept;

  // Opens or creates the file and takes its lock; a download elsewhere that holds the lock
  // gives AlreadyRunning. The file's bytes are left as they are. A symbolic link (ELOOP),
  // anything but a plain file, or a file with another name elsewhere (EMLINK) is never
  // written: WriteFailed.
  std::optional<DownloadResult> open();
  bool isOpen() const { return file_.isOpen(); }
  const std::filesystem::path& path() const { return path_; }
  // The file's length as open() found it.
  std::uint64_t sizeOnOpen() const { return sizeOnOpen_; }

  // Writes all of `data` at `offset`; `written` says how much of it went in, also when
  // the rest could not. The disk starts writing the bytes at once, so that the next sync
  // has little left to wait for.
  std::optional<DownloadResult> writeAt(std::uint64_t offset, const char* data, std::size_t size,
                                        std::size_t& written);
  // Cuts a longer file to `length` (a shorter one is left alone: ext4 takes a cut to zero
  // as a file being replaced and pushes the whole new content to disk on close).
  std::optional<DownloadResult> cutTo(std::uint64_t length);
  // Reserves room for `length` bytes where the file system can, so that pieces written at
  // their offsets do not scatter the file over the disk. (The free space is checked before.)
  void reserve(std::uint64_t length);
  // Waits until the disk holds every byte written (fdatasync): a record may count them then.
  std::optional<DownloadResult> sync();
  // Brings the whole file to the disk (fsync): the complete file, before it takes its final
  // name. The file stays open and locked for the rename.
  std::optional<DownloadResult> finish();
  // Closes the file; the lock goes with it.
  std::optional<DownloadResult> close();
  // Removes the file and its record while the lock is still held, then closes. A path
  // that no longer names this file belongs to someone else now and is left alone.
  void discard();
  // Whether the path still names the open file: PartialFileDeleted when the file was
  // deleted or replaced under the download, WriteFailed when its folder went with it.
  std::optional<DownloadResult> checkPresent() const;

 private:
  DownloadResult failure(std::error_code error) const;
  bool namesOpenFile() const;

  std::filesystem::path path_;
  FileHandle file_;
  std::uint64_t sizeOnOpen_ = 0;
};

// Removes the partial file at `path` and its record, left by a download that has ended,
// unless a running download holds it.
void RemovePartialFile(const std::filesystem::path& path);

}  // namespace vantrel
