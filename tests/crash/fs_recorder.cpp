// A library preloaded (LD_PRELOAD) into a download run by the crash-state tests: it writes
// down every call that changes a file in one folder, in the order made, so that the tests
// can rebuild what a disk may hold after a power cut at any point of the run.
//
// VANTREL_FS_RECORD_FOLDER names the folder (absolute, no trailing slash) and
// VANTREL_FS_RECORD_LOG the log. Each line of the log is one call:
//   open <fd> <created> <truncated> <directory> <name>
//   write <fd> <offset> <length> <data offset>      the bytes go to "<log>.data"
//   truncate <fd> <length>
//   sync <fd>                                       fsync and fdatasync alike
//   rename <from> <to>
//   unlink <name>
//   close <fd>
// Names are relative to the folder; calls on anything outside it are not written down.
// Built without sanitizers: it runs before the sanitizer's own library in the process.

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>

namespace {

// Descriptors at or above this bound are never recorded: Opened returns them untouched and Tracked
// reports them as untracked.
constexpr int kMaxFd = 4096;

// Looks up the next definition of a libc function after this library (RTLD_NEXT) and casts it to
// that function's own type, so each wrapper can call through to the real call it shadows.
#define REAL(name) (reinterpret_cast<decltype(&::name)>(RealOf(#name)))

void* RealOf(const char* name) {
  return ::dlsym(RTLD_NEXT, name);
}

// The one state that every wrapper shares. The mutex orders log lines and guards the lazy setup.
// The tracked slots are atomic so that write and close can test a descriptor without taking the
// lock.
struct Recorder {
  pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
  // ready means Setup has run, even if it failed. enabled means that both output files opened.
  bool ready = false;
  bool enabled = false;
  char folder[4096] = {};
  size_t folderLength = 0;
  int log = -1;
  int data = -1;
  // Bytes appended to the data file so far; each write line gives this value as the data offset of
  // its bytes.
  off_t dataSize = 0;
  // 1: a file of the folder, 2: the folder itself.
  std::atomic<unsigned char> tracked[kMaxFd] = {};
};

Recorder recorder;

// Resolved once and used both by the write wrapper and by WriteOut, so the recorder's own log and
// data writes go straight to libc and are not recorded again.
ssize_t RealWrite(int fd, const void* buffer, size_t size) {
  static auto real = REAL(write);
  return real(fd, buffer, size);
}

// A write may take fewer bytes than asked, so this loops; it stops at the first count of zero or
// less.
void WriteOut(int fd, const char* bytes, size_t size) {
  while (size > 0) {
    const ssize_t count = RealWrite(fd, bytes, size);
    if (count <= 0) return;
    bytes += count;
    size -= static_cast<size_t>(count);
  }
}

// Called with the mutex held.
void Setup() {
  // ready is set before the environment is read, so a missing variable, a folder too long for the
  // buffer or an output file that fails to open leaves enabled false for the whole process, and
  // every wrapper then only passes calls through.
  if (recorder.ready) return;
  recorder.ready = true;
  const char* folder = ::getenv("VANTREL_FS_RECORD_FOLDER");
  const char* log = ::getenv("VANTREL_FS_RECORD_LOG");
  if (!folder || !log || strlen(folder) + 1 >= sizeof(recorder.folder)) return;
  strcpy(recorder.folder, folder);
  recorder.folderLength = strlen(folder);
  // Taken straight from libc: the exported open would re-enter OpenWith, which takes the mutex
  // that this call already holds.
  static auto realOpen = reinterpret_cast<int (*)(const char*, int, ...)>(RealOf("open"));
  char dataPath[4200];
  snprintf(dataPath, sizeof(dataPath), "%s.data", log);
  recorder.log = realOpen(log, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
  recorder.data = realOpen(dataPath, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
  recorder.enabled = recorder.log >= 0 && recorder.data >= 0;
}

// Each holder also triggers Setup, so the first wrapper to take the lock, on any thread, reads the
// environment.
class Lock {
 public:
  Lock() {
    pthread_mutex_lock(&recorder.mutex);
    Setup();
  }
  ~Lock() { pthread_mutex_unlock(&recorder.mutex); }
};

// Every caller holds the lock. A line that fails to format or would not fit in 8400 bytes (for
// example a rename of two very long names) is dropped whole, not written cut.
void Line(const char* format, ...) {
  char line[8400];
  va_list arguments;
  va_start(arguments, format);
  const int length = vsnprintf(line, sizeof(line), format, arguments);
  va_end(arguments);
  if (length > 0 && static_cast<size_t>(length) < sizeof(line)) WriteOut(recorder.log, line, static_cast<size_t>(length));
}

// The name inside the folder of an absolute path directly in it; null otherwise. The
// folder itself gives "".
const char* NameIn(const char* path) {
  // With folder "/d": "/d/a" gives "a" and "/d" gives "". "/d/a/b" and "/dx" both give null,
  // because after the prefix comes a second slash or a character other than '/'. A relative path
  // never matches.
  if (!recorder.enabled || !path || strncmp(path, recorder.folder, recorder.folderLength) != 0) return nullptr;
  const char* rest = path + recorder.folderLength;
  if (*rest == '\0') return rest;
  if (*rest != '/' || strchr(rest + 1, '/')) return nullptr;
  return rest + 1;
}

bool Tracked(int fd) {
  return fd >= 0 && fd < kMaxFd && recorder.tracked[fd].load() != 0;
}

// The file counts as created only if the path was absent before the open. It counts as truncated
// only when O_TRUNC met an existing file. The folder itself is logged as "." and tracked as 2, so
// a sync on it reads as a folder sync.
int Opened(const char* path, int flags, int fd, bool existed) {
  if (fd < 0 || fd >= kMaxFd) return fd;
  Lock lock;
  const char* name = NameIn(path);
  if (!name) return fd;
  const bool directory = *name == '\0';
  recorder.tracked[fd] = directory ? 2 : 1;
  Line("open %d %d %d %d %s\n", fd, existed ? 0 : 1, (flags & O_TRUNC) && existed ? 1 : 0, directory ? 1 : 0,
       directory ? "." : name);
  return fd;
}

bool Exists(const char* path) {
  struct stat status;
  // Symlinks are not followed, so a dangling link still counts as existing.
  return ::fstatat(AT_FDCWD, path, &status, AT_SYMLINK_NOFOLLOW) == 0;
}

int OpenWith(const char* real, int dirfd, const char* path, int flags, mode_t mode) {
  // Only a path that starts with the absolute folder can pass NameIn, so paths relative to another
  // directory descriptor are never watched. The lock is held only for this check and is released
  // before the real open.
  const bool watched = (dirfd == AT_FDCWD || path[0] == '/') && [&] {
    Lock lock;
    return NameIn(path) != nullptr;
  }();
  // The stat runs only for watched paths and before the open, which is how the created flag is
  // told.
  const bool existed = watched && Exists(path);
  int fd;
  if (dirfd == AT_FDCWD && strcmp(real, "open") == 0) {
    static auto function = reinterpret_cast<int (*)(const char*, int, ...)>(RealOf("open"));
    // The mode is always passed; the real call ignores it unless O_CREAT or O_TMPFILE is set.
    fd = function(path, flags, mode);
  } else if (strcmp(real, "open64") == 0) {
    static auto function = reinterpret_cast<int (*)(const char*, int, ...)>(RealOf("open64"));
    fd = function(path, flags, mode);
  } else if (strcmp(real, "openat64") == 0) {
    static auto function = reinterpret_cast<int (*)(int, const char*, int, ...)>(RealOf("openat64"));
    fd = function(dirfd, path, flags, mode);
  } else {
    static auto function = reinterpret_cast<int (*)(int, const char*, int, ...)>(RealOf("openat"));
    fd = function(dirfd, path, flags, mode);
  }
  if (!watched) return fd;
  // Opened may change errno, and the caller must see the errno of the real open.
  const int error = errno;
  Opened(path, flags, fd, existed);
  errno = error;
  return fd;
}

mode_t ModeOf(int flags, va_list arguments) {
  // The mode is read from the variable arguments only when O_CREAT or O_TMPFILE is set, the only
  // cases in which callers pass one.
  return (flags & (O_CREAT | O_TMPFILE)) ? static_cast<mode_t>(va_arg(arguments, int)) : 0;
}

// The bytes are appended at dataSize, and the line names that offset. For example, two writes of
// 10 and 5 bytes get data offsets 0 and 10.
void Written(int fd, off_t offset, const void* bytes, ssize_t count) {
  if (count <= 0 || !Tracked(fd)) return;
  Lock lock;
  if (!recorder.enabled) return;
  Line("write %d %lld %lld %lld\n", fd, static_cast<long long>(offset), static_cast<long long>(count),
       static_cast<long long>(recorder.dataSize));
  WriteOut(recorder.data, static_cast<const char*>(bytes), static_cast<size_t>(count));
  recorder.dataSize += count;
}

// Only successful syncs are logged. A sync of the folder descriptor gives the same line; the
// reader tells the two apart by the directory flag of the open line.
void Synced(int fd, int result) {
  if (result != 0 || !Tracked(fd)) return;
  Lock lock;
  Line("sync %d\n", fd);
}

void Truncated(int fd, off_t length, int result) {
  if (result != 0 || !Tracked(fd)) return;
  Lock lock;
  Line("truncate %d %lld\n", fd, static_cast<long long>(length));
}

void Renamed(const char* from, const char* to, int result) {
  if (result != 0) return;
  Lock lock;
  const char* fromName = NameIn(from);
  const char* toName = NameIn(to);
  // Both names must lie directly in the folder and neither may be the folder itself, so a rename
  // into or out of the folder is not recorded.
  if (fromName && toName && *fromName && *toName) Line("rename %s %s\n", fromName, toName);
}

void Unlinked(const char* path, int result) {
  if (result != 0) return;
  Lock lock;
  const char* name = NameIn(path);
  if (name && *name) Line("unlink %s\n", name);
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = ModeOf(flags, arguments);
  va_end(arguments);
  return OpenWith("open", AT_FDCWD, path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = ModeOf(flags, arguments);
  va_end(arguments);
  return OpenWith("open64", AT_FDCWD, path, flags, mode);
}

int openat(int dirfd, const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = ModeOf(flags, arguments);
  va_end(arguments);
  return OpenWith("openat", dirfd, path, flags, mode);
}

int openat64(int dirfd, const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = ModeOf(flags, arguments);
  va_end(arguments);
  return OpenWith("openat64", dirfd, path, flags, mode);
}

// The offset is worked out afterwards as the position minus the count: a position of 100 after
// writing 40 bytes gives offset 60. errno is kept across the lseek and the logging.
ssize_t write(int fd, const void* bytes, size_t size) {
  const ssize_t count = RealWrite(fd, bytes, size);
  if (count > 0 && Tracked(fd)) {
    const int error = errno;
    static auto realSeek = REAL(lseek);
    Written(fd, realSeek(fd, 0, SEEK_CUR) - count, bytes, count);
    errno = error;
  }
  return count;
}

ssize_t pwrite(int fd, const void* bytes, size_t size, off_t offset) {
  static auto real = REAL(pwrite);
  const ssize_t count = real(fd, bytes, size, offset);
  const int error = errno;
  // Written itself skips failed writes and untracked descriptors.
  Written(fd, offset, bytes, count);
  errno = error;
  return count;
}

ssize_t pwrite64(int fd, const void* bytes, size_t size, off64_t offset) {
  static auto real = REAL(pwrite64);
  const ssize_t count = real(fd, bytes, size, offset);
  const int error = errno;
  Written(fd, offset, bytes, count);
  errno = error;
  return count;
}

int ftruncate(int fd, off_t length) {
  static auto real = REAL(ftruncate);
  const int result = real(fd, length);
  const int error = errno;
  Truncated(fd, length, result);
  errno = error;
  return result;
}

int ftruncate64(int fd, off64_t length) {
  static auto real = REAL(ftruncate64);
  const int result = real(fd, length);
  const int error = errno;
  Truncated(fd, length, result);
  errno = error;
  return result;
}

// fsync and fdatasync both log the same "sync" line.
int fsync(int fd) {
  static auto real = REAL(fsync);
  const int result = real(fd);
  const int error = errno;
  Synced(fd, result);
  errno = error;
  return result;
}

int fdatasync(int fd) {
  static auto real = REAL(fdatasync);
  const int result = real(fd);
  const int error = errno;
  Synced(fd, result);
  errno = error;
  return result;
}

int rename(const char* from, const char* to) {
  static auto real = REAL(rename);
  const int result = real(from, to);
  const int error = errno;
  Renamed(from, to, result);
  errno = error;
  return result;
}

int renameat(int fromDir, const char* from, int toDir, const char* to) {
  static auto real = REAL(renameat);
  const int result = real(fromDir, from, toDir, to);
  const int error = errno;
  // Names relative to another directory descriptor are not resolved, so such renames are not
  // recorded.
  if (fromDir == AT_FDCWD && toDir == AT_FDCWD) Renamed(from, to, result);
  errno = error;
  return result;
}

int unlink(const char* path) {
  static auto real = REAL(unlink);
  const int result = real(path);
  const int error = errno;
  Unlinked(path, result);
  errno = error;
  return result;
}

int unlinkat(int dirfd, const char* path, int flags) {
  static auto real = REAL(unlinkat);
  const int result = real(dirfd, path, flags);
  const int error = errno;
  // Removing a directory (AT_REMOVEDIR) is never recorded.
  if (dirfd == AT_FDCWD && !(flags & AT_REMOVEDIR)) Unlinked(path, result);
  errno = error;
  return result;
}

// glibc's remove() unlinks inside the library, out of reach of unlink above.
int remove(const char* path) {
  static auto real = REAL(remove);
  const int result = real(path);
  const int error = errno;
  Unlinked(path, result);
  errno = error;
  return result;
}

int close(int fd) {
  // The slot is cleared and the line written before the real close, under the lock. Another thread
  // that gets the same descriptor number from a later open therefore logs its open after this
  // close. The line is written even if the real close fails.
  if (Tracked(fd)) {
    Lock lock;
    recorder.tracked[fd] = 0;
    Line("close %d\n", fd);
  }
  static auto real = REAL(close);
  return real(fd);
}

}  // extern "C"
