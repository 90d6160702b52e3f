#pragma once
// What the download core asks of the file system, and nothing more: a file handle that is
// never opened through a link, locked for one writer, written at 64-bit offsets and synced;
// the durable replace of a name; the identity of the file a path names; a watch on the names
// of folders. One implementation
// per platform (file_system_posix.cpp, file_system_windows.cpp), picked by the build.
//
// Every failure comes back as an error number in errno's numbering (std::generic_category)
// on every platform, so that one set of codes reaches the results and the window; the
// Windows implementation maps its own codes to them in one place.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace vantrel {

// Which file a handle or a path leads to: the same pair means the same file.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t index = 0;

  bool operator==(const FileIdentity&) const = default;
};

struct FileFacts {
  bool plain = false;      // a file of bytes: no folder, pipe or device
  std::uint64_t size = 0;
  std::uint64_t links = 0;  // its names; 0 once deleted, more than 1 when linked elsewhere
  FileIdentity identity;
};

class FileHandle {
 public:
  enum class Purpose {
    Write,      // write into the file, made when missing; never blocks on a pipe
    CreateNew,  // write into a new file; fails when the name is taken
    Read,       // read the file; never blocks on a pipe
  };

  FileHandle() = default;
  ~FileHandle();
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  // Takes over the open file and its lock; `other` is closed.
  FileHandle(FileHandle&& other) noexcept : native_(std::exchange(other.native_, kClosed)) {}

  // Never through a symbolic link (or any reparse point) at `path`: ELOOP. A file made is
  // made with `mode` (less the umask) where the platform has modes.
  std::error_code open(const std::filesystem::path& path, Purpose purpose,
                       std::filesystem::perms mode = std::filesystem::perms::owner_read |
                                                     std::filesystem::perms::owner_write |
                                                     std::filesystem::perms::group_read |
                                                     std::filesystem::perms::others_read);
  bool isOpen() const { return native_ != kClosed; }

  std::error_code facts(FileFacts& facts) const;
  // An exclusive lock that another handle (of this process or another) cannot take while
  // this one holds it; operation_would_block when another holds it. Advisory: reading and
  // writing are not blocked by it. Goes with the handle.
  std::error_code lock();
  // Writes all of `data` at `offset`; `written` says how much went in, also on a failure.
  std::error_code writeAt(std::uint64_t offset, const char* data, std::size_t size, std::size_t& written);
  // Asks the disk to start writing the given bytes now, so that a later sync waits less. A hint.
  void startWriteBack(std::uint64_t offset, std::uint64_t length);
  // Appends what the file holds from where the last read ended, up to `most` bytes in all.
  std::error_code readUpTo(std::string& into, std::size_t most);
  // The bytes on the disk (the file's data; its length too where it grew).
  std::error_code syncData();
  // The bytes and everything else the file system keeps of the file.
  std::error_code syncAll();
  // Room for `length` bytes without changing the file's length.
  std::error_code reserve(std::uint64_t length);
  std::error_code cutTo(std::uint64_t length);
  // Closes now, so that a failed close is seen; the lock goes with it.
  std::error_code close();

 private:
  // A descriptor on POSIX, a HANDLE on Windows; -1 is closed on both.
  static constexpr std::intptr_t kClosed = -1;
  std::intptr_t native_ = kClosed;
};

// Tells when the names in a folder change: a file removed, renamed away or renamed onto a
// name in it (what deletes or replaces a file there), or the folder itself removed or
// renamed. A file made in a folder takes no name that was in use, so it is not told.
// Watches are added and removed one folder at a time; one object holds them all.
class FolderWatch {
 public:
  // Which watch a change concerns: what add() gave. The same folder added twice may get
  // the same id (the kernel's watch of its inode): a caller that shares one counts.
  using Id = std::intptr_t;
  // Among the changes when some may have been lost: any folder may have changed.
  static constexpr Id kAnyFolder = -1;

  FolderWatch();
  ~FolderWatch();
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;

  std::error_code add(const std::filesystem::path& folder, Id& id);
  void remove(Id id);
  // A descriptor that a poll for reading wakes on when changes wait; -1 where the platform
  // has none to give (Windows), and the owner then looks at changes() now and then.
  int descriptor() const;
  // The watches whose folders changed since the last call, each once; never waits.
  std::vector<Id> changes();

 private:
  struct Native;  // the platform's handles
  std::unique_ptr<Native> native_;
};

// The file `path` names, following links as any program opening it would.
std::error_code IdentityOf(const std::filesystem::path& path, FileIdentity& identity);

// Only the user who runs the program may read or change the file `path` from now on, also
// when it was made with wider rights: mode 0600, or on Windows an access list that names
// that user alone and inherits nothing from the folder.
std::error_code MakeOwnerOnly(const std::filesystem::path& path);

// Removes the name `path` (a file, never a folder). An open handle keeps its file.
std::error_code RemoveFile(const std::filesystem::path& path);

// Gives the file `from` the name `to` in one step, in place of any file named so.
std::error_code ReplaceName(const std::filesystem::path& from, const std::filesystem::path& to);

// Brings the folder's list of names (files made, renamed or removed in it) to the disk;
// success where the file system has nothing more to wait for.
std::error_code SyncFolderNames(const std::filesystem::path& folder);

// Whether a write or a reserve failed for want of room (a full disk, a quota, a file too big).
bool IsOutOfRoom(std::error_code error);

}  // namespace vantrel
