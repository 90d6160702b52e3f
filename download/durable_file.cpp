#include "download/durable_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace vantrel {
namespace {

// Closes a descriptor when it goes out of scope.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;

  int get() const { return fd_; }
  // Closes now, so that a failed close is seen.
  bool close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t count = ::write(fd, bytes.data(), bytes.size());
    if (count < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(count));
  }
  return true;
}

}  // namespace

std::filesystem::path FolderOf(const std::filesystem::path& path) {
  return path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
}

std::optional<DurableError> SyncFolder(const std::filesystem::path& folder) {
  Descriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return DurableError{DurableStep::SyncFolder, errno, folder};
  // A file system that cannot sync a folder (EINVAL) offers nothing more to wait for.
  if (::fsync(fd.get()) != 0 && errno != EINVAL) return DurableError{DurableStep::SyncFolder, errno, folder};
  return std::nullopt;
}

std::optional<DurableError> ReplaceFileDurably(const std::filesystem::path& path, std::string_view bytes,
                                               std::filesystem::perms mode) {
  std::filesystem::path fresh = path;
  fresh += ".new";
  // A leftover of a crash, or a link someone put there: the new file is made afresh and
  // nothing is ever written through a link.
  ::unlink(fresh.c_str());
  const auto failed = [&fresh](DurableStep step, const std::filesystem::path& where) {
    const int error = errno;
    ::unlink(fresh.c_str());
    return DurableError{step, error, where};
  };
  Descriptor fd(::open(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                       static_cast<mode_t>(mode)));
  if (fd.get() < 0) return DurableError{DurableStep::Create, errno, fresh};
  if (!WriteAll(fd.get(), bytes)) return failed(DurableStep::Write, fresh);
  // The content reaches the disk before the name does: a crash must never leave the name
  // on an empty or half-written file.
  if (::fsync(fd.get()) != 0) return failed(DurableStep::Sync, fresh);
  if (!fd.close()) return failed(DurableStep::Write, fresh);
  if (std::rename(fresh.c_str(), path.c_str()) != 0) return failed(DurableStep::Rename, path);
  return SyncFolder(FolderOf(path));
}

}  // namespace vantrel
