// The file system seam on POSIX systems (Linux): descriptors, flock and the *sync calls.
#include "download/file_system.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace vantrel {
namespace {

std::error_code Failed(int error = errno) {
  return {error, std::generic_category()};
}

int Flags(FileHandle::Purpose purpose) {
  switch (purpose) {
    case FileHandle::Purpose::Write:
      return O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    case FileHandle::Purpose::CreateNew:
      return O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    case FileHandle::Purpose::Read:
      break;
  }
  return O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
}

FileIdentity IdentityIn(const struct stat& status) {
  return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

}  // namespace

FileHandle::~FileHandle() {
  if (isOpen()) ::close(static_cast<int>(native_));
}

std::error_code FileHandle::open(const std::filesystem::path& path, Purpose purpose, std::filesystem::perms mode) {
  if (isOpen()) return Failed(EBUSY);
  const int fd = ::open(path.c_str(), Flags(purpose), static_cast<mode_t>(mode));
  if (fd < 0) return Failed();
  native_ = fd;
  return {};
}

std::error_code FileHandle::facts(FileFacts& facts) const {
  struct stat status {};
  if (::fstat(static_cast<int>(native_), &status) != 0) return Failed();
  facts = {S_ISREG(status.st_mode), static_cast<std::uint64_t>(status.st_size),
           static_cast<std::uint64_t>(status.st_nlink), IdentityIn(status)};
  return {};
}

std::error_code FileHandle::lock() {
  if (::flock(static_cast<int>(native_), LOCK_EX | LOCK_NB) != 0) return Failed();
  return {};
}

std::error_code FileHandle::writeAt(std::uint64_t offset, const char* data, std::size_t size, std::size_t& written) {
  written = 0;
  while (written < size) {
    const ssize_t count =
        ::pwrite(static_cast<int>(native_), data + written, size - written, static_cast<off_t>(offset + written));
    if (count < 0) {
      if (errno == EINTR) continue;
      return Failed();
    }
    written += static_cast<std::size_t>(count);
  }
  return {};
}

void FileHandle::startWriteBack(std::uint64_t offset, std::uint64_t length) {
  if (length > 0) {
    ::sync_file_range(static_cast<int>(native_), static_cast<off_t>(offset), static_cast<off_t>(length),
                      SYNC_FILE_RANGE_WRITE);
  }
}

std::error_code FileHandle::readUpTo(std::string& into, std::size_t most) {
  std::size_t size = into.size();
  into.resize(most);
  std::error_code error;
  while (size < most) {
    const ssize_t count = ::read(static_cast<int>(native_), into.data() + size, most - size);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) error = Failed();
    if (count <= 0) break;
    size += static_cast<std::size_t>(count);
  }
  into.resize(size);
  return error;
}

std::error_code FileHandle::syncData() {
  if (::fdatasync(static_cast<int>(native_)) != 0) return Failed();
  return {};
}

std::error_code FileHandle::syncAll() {
  if (::fsync(static_cast<int>(native_)) != 0) return Failed();
  return {};
}

std::error_code FileHandle::reserve(std::uint64_t length) {
  if (length > 0 && ::fallocate(static_cast<int>(native_), FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(length)) != 0) {
    return Failed();
  }
  return {};
}

std::error_code FileHandle::cutTo(std::uint64_t length) {
  if (::ftruncate(static_cast<int>(native_), static_cast<off_t>(length)) != 0) return Failed();
  return {};
}

std::error_code FileHandle::close() {
  if (!isOpen()) return {};
  const int fd = static_cast<int>(native_);
  native_ = kClosed;
  if (::close(fd) != 0) return Failed();
  return {};
}

std::error_code IdentityOf(const std::filesystem::path& path, FileIdentity& identity) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return Failed();
  identity = IdentityIn(status);
  return {};
}

std::error_code RemoveFile(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0) return Failed();
  return {};
}

std::error_code ReplaceName(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (std::rename(from.c_str(), to.c_str()) != 0) return Failed();
  return {};
}

std::error_code SyncFolderNames(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Failed();
  std::error_code error;
  // A file system that cannot sync a folder (EINVAL) offers nothing more to wait for.
  if (::fsync(fd) != 0 && errno != EINVAL) error = Failed();
  ::close(fd);
  return error;
}

bool IsOutOfRoom(std::error_code error) {
  return error.category() == std::generic_category() &&
         (error.value() == ENOSPC || error.value() == EDQUOT || error.value() == EFBIG);
}

}  // namespace vantrel
