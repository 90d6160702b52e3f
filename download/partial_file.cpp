#include "download/partial_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace vantrel {
namespace {

bool IsOutOfRoom(int error) {
  return error == ENOSPC || error == EDQUOT || error == EFBIG;
}

}  // namespace

PartialFile::PartialFile(std::filesystem::path path) : path_(std::move(path)) {}

PartialFile::~PartialFile() {
  if (fd_ >= 0) ::close(fd_);
}

DownloadResult PartialFile::failure(int error) const {
  return {IsOutOfRoom(error) ? DownloadCode::DiskFull : DownloadCode::WriteFailed, path_.string(), error};
}

std::optional<DownloadResult> PartialFile::open() {
  if (fd_ >= 0) return std::nullopt;
  const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return failure(errno);
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK) return DownloadResult{DownloadCode::AlreadyRunning, path_.string()};
    return failure(error);
  }
  struct stat status {};
  if (::fstat(fd, &status) != 0) {
    const int error = errno;
    ::close(fd);
    return failure(error);
  }
  fd_ = fd;
  sizeOnOpen_ = static_cast<std::uint64_t>(status.st_size);
  return std::nullopt;
}

std::optional<DownloadResult> PartialFile::writeAt(std::uint64_t offset, const char* data, std::size_t size,
                                                   std::size_t& written) {
  written = 0;
  while (written < size) {
    const ssize_t count = ::pwrite(fd_, data + written, size - written, static_cast<off_t>(offset + written));
    if (count < 0) {
      if (errno == EINTR) continue;
      return failure(errno);
    }
    written += static_cast<std::size_t>(count);
  }
  return std::nullopt;
}

std::optional<DownloadResult> PartialFile::cutTo(std::uint64_t length) {
  struct stat status {};
  if (::fstat(fd_, &status) != 0) return failure(errno);
  if (static_cast<std::uint64_t>(status.st_size) > length && ::ftruncate(fd_, static_cast<off_t>(length)) != 0) {
    return failure(errno);
  }
  return std::nullopt;
}

void PartialFile::reserve(std::uint64_t length) {
  // The length stays as it is, so that it keeps saying how far the file was written. Where
  // the call fails the writes find their room as they go, and report what they meet.
  if (length > 0) ::fallocate(fd_, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(length));
}

std::optional<DownloadResult> PartialFile::sync() {
  if (::fdatasync(fd_) != 0) return failure(errno);
  struct stat status {};
  if (::fstat(fd_, &status) != 0) return failure(errno);
  if (status.st_nlink == 0) {
    // With its folder gone the file cannot be written to its place either.
    std::error_code error;
    if (!std::filesystem::is_directory(path_.parent_path(), error)) return failure(ENOENT);
    return DownloadResult{DownloadCode::PartialFileGone, path_.string(), ENOENT};
  }
  return std::nullopt;
}

std::optional<DownloadResult> PartialFile::close() {
  if (fd_ < 0) return std::nullopt;
  std::optional<DownloadResult> result;
  if (::close(fd_) != 0) result = failure(errno);
  fd_ = -1;
  return result;
}

void RemovePartialFile(const std::filesystem::path& partial, const std::filesystem::path& record) {
  const int fd = ::open(partial.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return;
  }
  std::error_code error;
  std::filesystem::remove(partial, error);
  std::filesystem::remove(record, error);
  if (fd >= 0) ::close(fd);
}

}  // namespace vantrel
