#pragma once
// The file a download writes before it is complete (`<name>.part`): locked for the one
// download that writes it, written at any offset (each connection its own stretch), and
// synced to the disk before a record may count its bytes. Every failure comes back as a
// code with the system's error number and the path, at the call that met it.

#include <cstdint>
#include <filesystem>
#include <optional>

#include "download/download_result.h"

namespace vantrel {

class PartialFile {
 public:
  explicit PartialFile(std::filesystem::path path);
  // Closes the file; bytes not synced are not claimed by any record either.
  ~PartialFile();
  PartialFile(const PartialFile&) = delete;
  PartialFile& operator=(const PartialFile&) = delete;

  // Opens or creates the file and takes its lock; a download elsewhere that holds the lock
  // gives AlreadyRunning (and this one then owns nothing). The file's bytes stay as they are.
  std::optional<DownloadResult> open();
  bool isOpen() const { return fd_ >= 0; }
  const std::filesystem::path& path() const { return path_; }
  // The file's length as open() found it.
  std::uint64_t sizeOnOpen() const { return sizeOnOpen_; }

  // Writes all of `data` at `offset`; `written` says how much of it went in, also when
  // the rest could not.
  std::optional<DownloadResult> writeAt(std::uint64_t offset, const char* data, std::size_t size,
                                        std::size_t& written);
  // Cuts a longer file to `length` (a shorter one is left alone: ext4 takes a cut to zero
  // as a file being replaced and pushes the whole new content to disk on close).
  std::optional<DownloadResult> cutTo(std::uint64_t length);
  // Reserves room for `length` bytes where the file system can, so that pieces written at
  // their offsets do not scatter the file over the disk. (The free space is checked before.)
  void reserve(std::uint64_t length);
  // Makes every byte written so far durable. A file removed from its folder meanwhile
  // gives PartialFileGone: its bytes can no longer be reached by name.
  std::optional<DownloadResult> sync();
  // Closes the file; the lock goes with it.
  std::optional<DownloadResult> close();

 private:
  DownloadResult failure(int error) const;

  std::filesystem::path path_;
  int fd_ = -1;
  std::uint64_t sizeOnOpen_ = 0;
};

// Removes a partial file and its record, but only when no download holds its lock: a
// download refused because another one runs owns nothing and removes nothing.
void RemovePartialFile(const std::filesystem::path& partial, const std::filesystem::path& record);

}  // namespace vantrel
