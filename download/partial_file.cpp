#include "download/partial_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "download/resume_record.h"

namespace vantrel {
namespace {

// Large writes keep the system calls per gigabyte few; small enough to cost no memory.
constexpr std::size_t kWriteBufferSize = 1 << 20;

bool IsOutOfRoom(int error) {
  return error == ENOSPC || error == EDQUOT || error == EFBIG;
}

}  // namespace

PartialFile::PartialFile(std::filesystem::path path) : path_(std::move(path)) {
  buffer_.reserve(kWriteBufferSize);
}

PartialFile::~PartialFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<DownloadResult> PartialFile::failure(int error) {
  DownloadResult result{IsOutOfRoom(error) ? DownloadCode::DiskFull : DownloadCode::WriteFailed, path_.string(), error};
  if (!error_) error_ = result;
  return result;
}

std::optional<DownloadResult> PartialFile::failure(DownloadResult result) {
  if (!error_) error_ = result;
  return result;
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
  // The holder before may remove the file between this open and this lock, leaving the
  // lock on a file that is no longer there: then the file the path names now is taken.
  struct stat status {};
  for (int attempt = 0;; ++attempt) {
    // O_NONBLOCK: a pipe put under the name must not hold the open.
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd_ < 0) return failure(errno);
    if (::fstat(fd_, &status) != 0) return failure(errno);
    // A second name would let the download write into a file outside its folder.
    if (!S_ISREG(status.st_mode) || status.st_nlink > 1) return failure(S_ISREG(status.st_mode) ? EMLINK : EINVAL);
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      const int error = errno;
      ::close(fd_);
      fd_ = -1;
      if (error == EWOULDBLOCK) return DownloadResult{DownloadCode::AlreadyRunning, path_.string()};
      return failure(error);
    }
    const auto gone = checkPresent();
    if (!gone) break;
    ::close(fd_);
    fd_ = -1;
    if (attempt == 2) return failure(*gone);
  }
  sizeOnOpen_ = static_cast<std::uint64_t>(status.st_size);
  confirmed_ = sizeOnOpen_;
  if (::lseek(fd_, 0, SEEK_END) < 0) return failure(errno);
  return std::nullopt;
}

std::optional<DownloadResult> PartialFile::keepFirst(std::uint64_t length) {
  buffer_.clear();
  error_.reset();
  struct stat status {};
  if (::fstat(fd_, &status) != 0) return failure(errno);
  // Only a longer file is cut: ext4 takes a cut to zero as a file being replaced and
  // pushes the whole new content to the disk when it is closed, which holds the
  // download's end for a noticeable time on large files.
  if (static_cast<std::uint64_t>(status.st_size) > length && ::ftruncate(fd_, static_cast<off_t>(length)) != 0) {
    return failure(errno);
  }
  if (::lseek(fd_, static_cast<off_t>(length), SEEK_SET) < 0) return failure(errno);
  confirmed_ = length;
  return std::nullopt;
}

bool PartialFile::write(const char* data, std::size_t size) {
  if (error_) return false;
  if (buffer_.size() + size > kWriteBufferSize && flush()) return false;
  if (buffer_.empty() && size >= kWriteBufferSize) {
    // A big piece goes straight to the file.
    buffer_.assign(data, data + size);
    return !flush();
  }
  buffer_.insert(buffer_.end(), data, data + size);
  return true;
}

std::optional<DownloadResult> PartialFile::flush() {
  if (error_) return error_;
  // Bytes written into a deleted file are lost without a word; the download ends instead.
  if (auto gone = checkPresent()) return failure(*gone);
  const std::uint64_t start = confirmed_;
  std::size_t done = 0;
  while (done < buffer_.size()) {
    const ssize_t count = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
    if (count < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(done));
      return failure(error);
    }
    done += static_cast<std::size_t>(count);
    confirmed_ += static_cast<std::uint64_t>(count);
  }
  buffer_.clear();
  // The disk starts writing these bytes now, while more arrive, so that the sync before
  // the next record has little left to wait for.
  if (done > 0) ::sync_file_range(fd_, static_cast<off_t>(start), static_cast<off_t>(done), SYNC_FILE_RANGE_WRITE);
  return std::nullopt;
}

std::optional<DownloadResult> PartialFile::sync() {
  if (fd_ < 0) return failure(EBADF);
  if (::fdatasync(fd_) != 0) return failure(errno);
  return std::nullopt;
}

std::optional<DownloadResult> PartialFile::finish() {
  if (auto failed = flush()) return failed;
  if (::fsync(fd_) != 0) return failure(errno);
  return std::nullopt;
}

std::optional<DownloadResult> PartialFile::close() {
  if (fd_ < 0) return error_;
  auto result = flush();
  if (::close(fd_) != 0 && !result) result = failure(errno);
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
  buffer_.clear();
}

void RemovePartialFile(const std::filesystem::path& path) {
  PartialFile file(path);
  if (!file.open()) file.discard();
}

}  // namespace vantrel
