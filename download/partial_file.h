#pragma once
// The file a download writes before it is complete (`<name>.part`): locked for the one
// download that writes it, written through a buffer, and always able to say how many of
// its bytes have reached the file system ("confirmed") as opposed to sitting in memory.
// Confirmed bytes are safe from a crash of the program; sync() makes them safe from a
// power cut too, which a record must wait for before it counts them.
// Only the holder of the lock removes the file and its record, and only while it holds
// it: a download refused because another one holds the file owns nothing.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "download/download_result.h"

namespace vantrel {

class PartialFile {
 public:
  explicit PartialFile(std::filesystem::path path);
  // Closes the file without flushing: what is not confirmed is not claimed either.
  ~PartialFile();
  PartialFile(const PartialFile&) = delete;
  PartialFile& operator=(const PartialFile&) = delete;

  // Opens or creates the file and takes its lock; a download elsewhere that holds the lock
  // gives AlreadyRunning. The file's bytes are left as they are. A symbolic link (ELOOP),
  // anything but a plain file, or a file with another name elsewhere (EMLINK) is never
  // written: WriteFailed.
  std::optional<DownloadResult> open();
  const std::filesystem::path& path() const { return path_; }
  // The file's length as open() found it.
  std::uint64_t sizeOnOpen() const { return sizeOnOpen_; }

  // Keeps the first `length` bytes and goes on writing after them.
  std::optional<DownloadResult> keepFirst(std::uint64_t length);
  // Appends; false once a write has failed (error() says why).
  bool write(const char* data, std::size_t size);
  // Hands every buffered byte to the file system.
  std::optional<DownloadResult> flush();
  // Waits until the disk holds every confirmed byte (fdatasync), also after a failed
  // write; bytes still buffered are not flushed first. A failure means the confirmed bytes
  // may not be on the disk.
  std::optional<DownloadResult> sync();
  // Flushes and brings the whole file to the disk (fsync): the complete file, before it
  // takes its final name. The file stays open and locked for the rename.
  std::optional<DownloadResult> finish();
  // Flushes and closes; the lock goes with the file.
  std::optional<DownloadResult> close();
  // Removes the file and its record while the lock is still held, then closes. A path
  // that no longer names this file belongs to someone else now and is left alone.
  void discard();
  // Whether the path still names the open file: PartialFileDeleted when the file was
  // deleted or replaced under the download, WriteFailed when its folder went with it.
  // Safe from any thread while the file is open.
  std::optional<DownloadResult> checkPresent() const;

  std::uint64_t confirmed() const { return confirmed_; }
  std::uint64_t written() const { return confirmed_ + buffer_.size(); }
  const std::optional<DownloadResult>& error() const { return error_; }

 private:
  std::optional<DownloadResult> failure(int error);
  std::optional<DownloadResult> failure(DownloadResult result);
  bool namesOpenFile() const;

  std::filesystem::path path_;
  int fd_ = -1;
  std::uint64_t sizeOnOpen_ = 0;
  std::uint64_t confirmed_ = 0;
  std::vector<char> buffer_;
  std::optional<DownloadResult> error_;
};

// Removes the partial file at `path` and its record, left by a download that has ended,
// unless a running download holds it.
void RemovePartialFile(const std::filesystem::path& path);

}  // namespace vantrel
