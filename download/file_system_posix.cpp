// The file system seam on POSIX systems (Linux): descriptors, flock, the *sync calls and
// inotify.
#include "download/file_system.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <set>

namespace vantrel {
namespace {

// Reads errno at the call, as a default argument is evaluated there, so it must be called straight
// after the failing call; the generic category gives the numbering the header promises on every
// platform.
std::error_code Failed(int error = errno) {
  return {error, std::generic_category()};
}

// Every purpose gets O_NOFOLLOW, so a symbolic link as the last name fails with ELOOP, and
// O_CLOEXEC, so started programs do not inherit the descriptor. O_NONBLOCK keeps the open of a
// pipe from waiting for its other end; CreateNew needs none, as O_EXCL fails on any name that
// exists.
int Flags(FileHandle::Purpose purpose) {
  switch (purpose) {
    case FileHandle::Purpose::Write:
      return O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    case FileHandle::Purpose::CreateNew:
      return O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    // Read falls out of the switch to the return below, which also serves any value outside the
    // enum.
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

// A handle holds one file: opening it again before close() fails with EBUSY and leaves the first
// file open. `mode` matters only when O_CREAT makes the file.
std::error_code FileHandle::open(const std::filesystem::path& path, Purpose purpose, std::filesystem::perms mode) {
  if (isOpen()) return Failed(EBUSY);
  const int fd = ::open(path.c_str(), Flags(purpose), static_cast<mode_t>(mode));
  if (fd < 0) return Failed();
  native_ = fd;
  return {};
}

// `facts` is changed only when fstat succeeds; S_ISREG is false for folders, pipes and devices.
std::error_code FileHandle::facts(FileFacts& facts) const {
  struct stat status {};
  if (::fstat(static_cast<int>(native_), &status) != 0) return Failed();
  facts = {S_ISREG(status.st_mode), static_cast<std::uint64_t>(status.st_size),
           static_cast<std::uint64_t>(status.st_nlink), IdentityIn(status)};
  return {};
}

// LOCK_NB turns a held lock into an immediate EWOULDBLOCK. flock belongs to the open file, so two
// opens of one file in this process also exclude each other.
std::error_code FileHandle::lock() {
  if (::flock(static_cast<int>(native_), LOCK_EX | LOCK_NB) != 0) return Failed();
  return {};
}

// pwrite leaves the file position alone, so writing never moves where readUpTo goes on. It may
// take fewer bytes than asked: with size 10 and a first count of 6, the next call writes 4 at
// offset + 6. On a failure `written` keeps what went in before it.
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

// A length of 0 is skipped because sync_file_range takes 0 to mean up to the end of the file; its
// result is dropped, as the call is only a hint.
void FileHandle::startWriteBack(std::uint64_t offset, std::uint64_t length) {
  if (length > 0) {
    ::sync_file_range(static_cast<int>(native_), static_cast<off_t>(offset), static_cast<off_t>(length),
                      SYNC_FILE_RANGE_WRITE);
  }
}

// `most` bounds the whole string, not the bytes read now: with 100 bytes already in and most 4096,
// at most 3996 are read. The string grows first, is read into, and is cut back to what was filled;
// bytes read before an error stay in it.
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

// fallocate rejects a zero length with EINVAL, hence the check; a file system without fallocate
// returns its error unchanged.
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

// native_ is marked closed before ::close because Linux frees the descriptor even when close
// fails; closing it again, here or in the destructor, could close a number reused meanwhile.
std::error_code FileHandle::close() {
  if (!isOpen()) return {};
  const int fd = static_cast<int>(native_);
  native_ = kClosed;
  if (::close(fd) != 0) return Failed();
  return {};
}

// stat follows symbolic links, unlike the O_NOFOLLOW opens above.
std::error_code IdentityOf(const std::filesystem::path& path, FileIdentity& identity) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return Failed();
  identity = IdentityIn(status);
  return {};
}

std::error_code MakeOwnerOnly(const std::filesystem::path& path) {
  if (::chmod(path.c_str(), S_IRUSR | S_IWUSR) != 0) return Failed();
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

// O_DIRECTORY makes a path that is no folder fail with ENOTDIR; the result of close is not looked
// at.
std::error_code SyncFolderNames(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Failed();
  std::error_code error;
  // A file system that cannot sync a folder (EINVAL) offers nothing more to wait for.
  if (::fsync(fd) != 0 && errno != EINVAL) error = Failed();
  ::close(fd);
  return error;
}

// One inotify instance: its descriptor is what the owner's poll waits on.
struct FolderWatch::Native {
  // `error` is declared after `fd`, so it is initialised after inotify_init1 and catches its
  // errno; it means something only when fd < 0.
  Native() : fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), error(errno) {}
  ~Native() {
    if (fd >= 0) ::close(fd);
  }
  Native(const Native&) = delete;
  Native& operator=(const Native&) = delete;

  const int fd;
  const int error;  // why there is no instance, when fd < 0 (too many of them, say)
  // The watches added and not removed: events still queued for a removed one are not told.
  std::set<int> held;
};

FolderWatch::FolderWatch() : native_(std::make_unique<Native>()) {}

FolderWatch::~FolderWatch() = default;

// IN_ONLYDIR makes a path that is no folder fail. The same folder added twice yields the same
// watch number, which the set holds once.
std::error_code FolderWatch::add(const std::filesystem::path& folder, Id& id) {
  if (native_->fd < 0) return Failed(native_->error);
  // What can take a name away or put another file in its place, and the folder's own end.
  constexpr std::uint32_t kNamesGoneOrReplaced =
      IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
  const int watch = ::inotify_add_watch(native_->fd, folder.c_str(), kNamesGoneOrReplaced);
  if (watch < 0) return Failed();
  native_->held.insert(watch);
  id = watch;
  return {};
}

// An id not held, whether never added, removed before or ended by the kernel, is ignored;
// inotify_rm_watch's result is dropped.
void FolderWatch::remove(Id id) {
  // A watch whose folder went is gone already (EINVAL): nothing to undo.
  if (native_->held.erase(static_cast<int>(id))) ::inotify_rm_watch(native_->fd, static_cast<int>(id));
}

int FolderWatch::descriptor() const {
  return native_->fd;
}

// The descriptor is non-blocking, so the loop reads until the queue is empty (EAGAIN) or any other
// error. Each event is its header plus `len` bytes of name, hence the step. An overflow event
// carries watch -1 and becomes kAnyFolder; ids keep the order they first appeared in.
std::vector<FolderWatch::Id> FolderWatch::changes() {
  std::vector<Id> changed;
  if (native_->fd < 0) return changed;
  alignas(inotify_event) char events[4096];
  for (;;) {
    const ssize_t count = ::read(native_->fd, events, sizeof events);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    for (ssize_t at = 0; at < count;) {
      const auto* event = reinterpret_cast<const inotify_event*>(events + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      const bool overflow = event->mask & IN_Q_OVERFLOW;
      if (!overflow && !native_->held.count(event->wd)) continue;
      // IN_IGNORED: the kernel ended the watch with its folder; the folder is told once more.
      if (event->mask & IN_IGNORED) native_->held.erase(event->wd);
      const Id id = overflow ? kAnyFolder : event->wd;
      if (std::find(changed.begin(), changed.end(), id) == changed.end()) changed.push_back(id);
    }
  }
  return changed;
}

// An error of any other category never counts as out of room.
bool IsOutOfRoom(std::error_code error) {
  return error.category() == std::generic_category() &&
         (error.value() == ENOSPC || error.value() == EDQUOT || error.value() == EFBIG);
}

}  // namespace vantrel
