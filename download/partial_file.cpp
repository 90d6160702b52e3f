#include "download/partial_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "download/resume_record.h"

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

bool PartialFile::namesOpenFile() const {
  struct stat open {};
  if (::fstat(fd_, &open) != 0) return true;  // nothing known: no claim that it is gone
  if (open.st_nlink == 0) return false;
  struct stat named {};
  if (::stat(path_.c_str(), &named) != 0) return errno != ENOENT && errno != ENOTDIR;
  return named.st_dev == open.st_dev && named.st_ino == open.st_ino;
}

std::optional<DownloadResult> PartialFile::checkPresent() const {
  if (fd_ < 0 || namesOpenFile()) return std::nullopt;
  std::error_code error;
  if (!std::filesystem::is_directory(path_.parent_path(), error)) {
    return DownloadResult{DownloadCode::WriteFailed, path_.parent_path().string(), ENOENT};
  }
  return DownloadResult{DownloadCode::PartialFileDeleted, path_.string()};
}

std::optional<DownloadResult> PartialFile::open() {
  if (fd_ >= 0) return std::nullopt;
  // The holder before may remove the file between this open and this lock, leaving the
  // lock on a file that is no longer there: then the file the path names now is taken.
  struct stat status {};
  for (int attempt = 0;; ++attempt) {
    // O_NONBLOCK: a pipe put under the name must not hold the open.
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd_ < 0) return failure(errno);
    const auto refuse = [this](DownloadResult result) {
      ::close(fd_);
      fd_ = -1;
      return result;
    };
    if (::fstat(fd_, &status) != 0) return refuse(failure(errno));
    // A second name would let the download write into a file outside its folder.
    if (!S_ISREG(status.st_mode) || status.st_nlink > 1) return refuse(failure(S_ISREG(status.st_mode) ? EMLINK : EINVAL));
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      const int error = errno;
      if (error == EWOULDBLOCK) return refuse(DownloadResult{DownloadCode::AlreadyRunning, path_.string()});
      return refuse(failure(error));
    }
    const auto gone = checkPresent();
    if (!gone) break;
    refuse(*gone);
    if (attempt == 2) return gone;
  }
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
  if (written > 0) {
    ::sync_file_range(fd_, static_cast<off_t>(offset), static_cast<off_t>(written), SYNC_FILE_RANGE_WRITE);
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

PartialFile::PartialFile(PartialFile&& other) noexcept
    : path_(other.path_), fd_(std::exchange(other.fd_, -1)), sizeOnOpen_(other.sizeOnOpen_) {}

std::optional<DownloadResult> PartialFile::sync() {
  if (fd_ < 0) return failure(EBADF);
  // Bytes of a deleted file are lost without a word; the download ends instead.
  if (auto gone = checkPresent()) return gone;
  if (::fdatasync(fd_) != 0) return failure(errno);
  return std::nullopt;
}

std::optional<DownloadResult> PartialFile::finish() {
  if (auto gone = checkPresent()) return gone;
  if (::fsync(fd_) != 0) return failure(errno);
  return std::nullopt;
}

std::optional<DownloadResult> PartialFile::close() {
  if (fd_ < 0) return std::nullopt;
  std::optional<DownloadResult> result;
  if (::close(fd_) != 0) result = failure(errno);
  fd_ = -1;
  return result;
}

void PartialFile::discard() {
  if (fd_ < 0) return;
  if (namesOpenFile()) {
    ::unlink(path_.c_str());
    ::unlink(ResumeRecordPath(path_).c_str());
  }
  ::close(fd_);
  fd_ = -1;
}

void RemovePartialFile(const std::filesystem::path& path) {
  PartialFile file(path);
  if (!file.open()) file.discard();
}

}  // namespace vantrel
