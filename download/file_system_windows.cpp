// The file system seam on Windows: handles opened on the reparse point itself, LockFileEx,
// WriteFile at an OVERLAPPED offset, FlushFileBuffers, change notifications. Handles have no
// text mode: bytes go in and out as they are. Every path is given in its long form, so a
// download folder deeper than the old 260-character limit works as any other.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include "download/file_system.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <map>
#include <string>

namespace vantrel {
namespace {

// Windows' codes in errno's numbering: the one place they are mapped.
int ErrorNumberOf(DWORD code) {
  switch (code) {
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_FILE_TOO_LARGE:
      return EFBIG;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
      return EACCES;
    case ERROR_WRITE_PROTECT:
      return EROFS;
    case ERROR_LOCK_VIOLATION:
      return EWOULDBLOCK;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_INVALID_HANDLE:
      return EBADF;
    case ERROR_TOO_MANY_LINKS:
      return EMLINK;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_DIR_NOT_EMPTY:
      return ENOTEMPTY;
    case ERROR_CANT_RESOLVE_FILENAME:
      return ELOOP;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_INVALID_PARAMETER:
      return EINVAL;
    case ERROR_INVALID_FUNCTION:
    case ERROR_NOT_SUPPORTED:
      return ENOTSUP;
    case ERROR_CALL_NOT_IMPLEMENTED:
      return ENOSYS;
    default:
      return EIO;
  }
}

std::error_code Failed(int error) {
  return {error, std::generic_category()};
}

std::error_code LastError() {
  return Failed(ErrorNumberOf(::GetLastError()));
}

HANDLE Native(std::intptr_t native) {
  return reinterpret_cast<HANDLE>(native);
}

OVERLAPPED At(std::uint64_t offset) {
  OVERLAPPED overlapped{};
  overlapped.Offset = static_cast<DWORD>(offset);
  overlapped.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return overlapped;
}

// Windows' byte-range locks are mandatory: a lock on the file's bytes would keep every
// other program (and every other handle of this one) from reading them. The lock is taken
// on one byte far past the end of any real file instead, where it blocks nothing but
// another lock.
constexpr std::uint64_t kLockedByte = (std::uint64_t{1} << 62);

struct LocalFreer {
  void operator()(void* memory) const { ::LocalFree(memory); }
};
using OwnedSecurity = std::unique_ptr<void, LocalFreer>;

// An access list for the user this process runs as, alone, protected from what the
// folder would pass on: Windows' form of mode 0600. Null when it cannot be made.
OwnedSecurity OwnerOnlySecurity() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return nullptr;
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::string user(size, '\0');
  const bool known = size > 0 && ::GetTokenInformation(token, TokenUser, user.data(), size, &size);
  ::CloseHandle(token);
  wchar_t* sid = nullptr;
  if (!known || !::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &sid)) return nullptr;
  const std::wstring sddl = std::wstring(L"D:P(A;;FA;;;") + sid + L")";
  ::LocalFree(sid);
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
    return nullptr;
  }
  return OwnedSecurity(descriptor);
}

bool IsOwnerOnly(std::filesystem::perms mode) {
  using std::filesystem::perms;
  return (mode & (perms::group_all | perms::others_all)) == perms::none;
}

// The largest piece one WriteFile or ReadFile call is given.
constexpr std::size_t kMostPerCall = std::size_t{1} << 30;

// `path` as "\\?\" and its full form: such a path may be up to 32767 characters long. Windows
// then takes it as it stands, so it is made whole first ("/" as "\\", "." and ".." resolved,
// relative to the working folder). A path that is in that form already, or names a device
// ("\\.\"), is given as it is, and so is one Windows cannot make whole.
std::wstring LongPath(const std::filesystem::path& path) {
  const std::wstring& given = path.native();
  if (given.starts_with(LR"(\\?\)") || given.starts_with(LR"(\\.\)")) return given;
  const DWORD room = ::GetFullPathNameW(given.c_str(), 0, nullptr, nullptr);
  if (room == 0) return given;
  std::wstring full(room, L'\0');
  const DWORD length = ::GetFullPathNameW(given.c_str(), room, full.data(), nullptr);
  if (length == 0 || length >= room) return given;
  full.resize(length);
  // A share (\\server\share\...) has a form of its own.
  if (full.starts_with(LR"(\\)")) return LR"(\\?\UNC\)" + full.substr(2);
  return LR"(\\?\)" + full;
}

FileIdentity IdentityIn(const BY_HANDLE_FILE_INFORMATION& info) {
  return {info.dwVolumeSerialNumber, (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

}  // namespace

FileHandle::~FileHandle() {
  if (isOpen()) ::CloseHandle(Native(native_));
}

std::error_code FileHandle::open(const std::filesystem::path& path, Purpose purpose, std::filesystem::perms mode) {
  if (isOpen()) return Failed(EBUSY);
  // A file made takes the access rights its folder passes on (the user's own in the
  // profile's folders); an owner-only one is made with the user's alone from the start.
  OwnedSecurity security;
  if (purpose != Purpose::Read && IsOwnerOnly(mode)) {
    security = OwnerOnlySecurity();
    if (!security) return LastError();
  }
  SECURITY_ATTRIBUTES attributes{sizeof attributes, security.get(), FALSE};
  const DWORD access = purpose == Purpose::Read ? GENERIC_READ : GENERIC_WRITE | FILE_READ_ATTRIBUTES;
  const DWORD creation = purpose == Purpose::Read        ? OPEN_EXISTING
                         : purpose == Purpose::CreateNew ? CREATE_NEW
                                                         : OPEN_ALWAYS;
  // Shared for deleting too, so that the name can be removed or renamed while the file is
  // open, as on POSIX systems.
  const HANDLE handle =
      ::CreateFileW(LongPath(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    security ? &attributes : nullptr, creation,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return LastError();
  // Opened on the reparse point itself (a symbolic link, a junction): it is never followed.
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle, &info)) {
    const std::error_code error = LastError();
    ::CloseHandle(handle);
    return error;
  }
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    ::CloseHandle(handle);
    return Failed(ELOOP);
  }
  native_ = reinterpret_cast<std::intptr_t>(handle);
  return {};
}

std::error_code FileHandle::facts(FileFacts& facts) const {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(Native(native_), &info)) return LastError();
  FILE_STANDARD_INFO standard{};
  if (!::GetFileInformationByHandleEx(Native(native_), FileStandardInfo, &standard, sizeof standard)) return LastError();
  const bool plain = !(info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) &&
                     ::GetFileType(Native(native_)) == FILE_TYPE_DISK;
  // A deleted file that an open handle keeps has no name left, whatever the count says.
  const std::uint64_t links = standard.DeletePending ? 0 : info.nNumberOfLinks;
  facts = {plain, (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow, links, IdentityIn(info)};
  return {};
}

std::error_code FileHandle::lock() {
  OVERLAPPED where = At(kLockedByte);
  if (!::LockFileEx(Native(native_), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &where)) {
    return LastError();
  }
  return {};
}

std::error_code FileHandle::writeAt(std::uint64_t offset, const char* data, std::size_t size, std::size_t& written) {
  written = 0;
  while (written < size) {
    OVERLAPPED where = At(offset + written);
    DWORD count = 0;
    const DWORD piece = static_cast<DWORD>(std::min(size - written, kMostPerCall));
    if (!::WriteFile(Native(native_), data + written, piece, &count, &where)) return LastError();
    if (count == 0) return Failed(EIO);
    written += count;
  }
  return {};
}

void FileHandle::startWriteBack(std::uint64_t, std::uint64_t) {
  // No call starts the writing of a range without waiting for it; the cache writes soon anyway.
}

std::error_code FileHandle::readUpTo(std::string& into, std::size_t most) {
  std::size_t size = into.size();
  into.resize(most);
  std::error_code error;
  while (size < most) {
    DWORD count = 0;
    const DWORD piece = static_cast<DWORD>(std::min(most - size, kMostPerCall));
    if (!::ReadFile(Native(native_), into.data() + size, piece, &count, nullptr)) error = LastError();
    if (error || count == 0) break;
    size += count;
  }
  into.resize(size);
  return error;
}

std::error_code FileHandle::syncData() {
  if (!::FlushFileBuffers(Native(native_))) return LastError();
  return {};
}

std::error_code FileHandle::syncAll() {
  return syncData();
}

std::error_code FileHandle::reserve(std::uint64_t length) {
  if (length == 0) return {};
  if (length > static_cast<std::uint64_t>(std::numeric_limits<LONGLONG>::max())) return Failed(EFBIG);
  FILE_ALLOCATION_INFO room{};
  room.AllocationSize.QuadPart = static_cast<LONGLONG>(length);
  if (!::SetFileInformationByHandle(Native(native_), FileAllocationInfo, &room, sizeof room)) return LastError();
  return {};
}

std::error_code FileHandle::cutTo(std::uint64_t length) {
  if (length > static_cast<std::uint64_t>(std::numeric_limits<LONGLONG>::max())) return Failed(EFBIG);
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = static_cast<LONGLONG>(length);
  if (!::SetFileInformationByHandle(Native(native_), FileEndOfFileInfo, &end, sizeof end)) return LastError();
  return {};
}

std::error_code FileHandle::close() {
  if (!isOpen()) return {};
  const HANDLE handle = Native(native_);
  native_ = kClosed;
  if (!::CloseHandle(handle)) return LastError();
  return {};
}

std::error_code IdentityOf(const std::filesystem::path& path, FileIdentity& identity) {
  // Backup semantics: a folder opens too, as stat() reports one.
  const HANDLE handle = ::CreateFileW(LongPath(path).c_str(), FILE_READ_ATTRIBUTES,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return LastError();
  BY_HANDLE_FILE_INFORMATION info{};
  const bool known = ::GetFileInformationByHandle(handle, &info);
  const std::error_code error = known ? std::error_code() : LastError();
  ::CloseHandle(handle);
  if (known) identity = IdentityIn(info);
  return error;
}

std::error_code MakeOwnerOnly(const std::filesystem::path& path) {
  const OwnedSecurity security = OwnerOnlySecurity();
  if (!security) return LastError();
  PACL list = nullptr;
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  if (!::GetSecurityDescriptorDacl(security.get(), &present, &list, &defaulted)) return LastError();
  std::wstring name = LongPath(path);
  const DWORD error = ::SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT,
                                              DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                              nullptr, list, nullptr);
  if (error != ERROR_SUCCESS) return Failed(ErrorNumberOf(error));
  return {};
}

std::error_code RemoveFile(const std::filesystem::path& path) {
  if (!::DeleteFileW(LongPath(path).c_str())) return LastError();
  return {};
}

std::error_code ReplaceName(const std::filesystem::path& from, const std::filesystem::path& to) {
  // A file that another program holds open without sharing its deletion (a virus scanner,
  // the search indexer, a reader of the record) cannot be replaced until it lets go, which
  // such readers do within moments: the move is tried again for about a second.
  DWORD wait = 1;
  for (;;) {
    // Write-through: the move is on the disk when the call returns.
    if (::MoveFileExW(LongPath(from).c_str(), LongPath(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return {};
    }
    const DWORD code = ::GetLastError();
    const bool held = code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION;
    if (!held || wait > 512) return Failed(ErrorNumberOf(code));
    ::Sleep(wait);
    wait *= 2;
  }
}

std::error_code SyncFolderNames(const std::filesystem::path&) {
  // A folder cannot be flushed through a handle here; NTFS journals its names, and the
  // moves that matter are written through (ReplaceName).
  return {};
}

// A change notification handle per folder. Its HANDLE is what a Windows wait would take,
// but the loop's curl_multi_poll waits on sockets only here: the owner looks at the
// handles on a coarse timer instead (descriptor() says so), which costs no file system
// call while nothing changed.
struct FolderWatch::Native {
  Native() = default;
  ~Native() {
    for (const auto& [id, handle] : handles) ::FindCloseChangeNotification(handle);
  }
  Native(const Native&) = delete;
  Native& operator=(const Native&) = delete;

  std::map<Id, HANDLE> handles;
  Id next = 1;
};

FolderWatch::FolderWatch() : native_(std::make_unique<Native>()) {}

FolderWatch::~FolderWatch() = default;

std::error_code FolderWatch::add(const std::filesystem::path& folder, Id& id) {
  const HANDLE handle =
      ::FindFirstChangeNotificationW(LongPath(folder).c_str(), FALSE, FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME);
  if (handle == INVALID_HANDLE_VALUE) return LastError();
  id = native_->next++;
  native_->handles.emplace(id, handle);
  return {};
}

void FolderWatch::remove(Id id) {
  const auto found = native_->handles.find(id);
  if (found == native_->handles.end()) return;
  ::FindCloseChangeNotification(found->second);
  native_->handles.erase(found);
}

int FolderWatch::descriptor() const {
  return -1;
}

std::vector<FolderWatch::Id> FolderWatch::changes() {
  std::vector<Id> changed;
  for (const auto& [id, handle] : native_->handles) {
    if (::WaitForSingleObject(handle, 0) != WAIT_OBJECT_0) continue;
    changed.push_back(id);
    // Armed again for the next change; a folder that went stays signalled, and told.
    ::FindNextChangeNotification(handle);
  }
  return changed;
}

bool IsOutOfRoom(std::error_code error) {
  return error.category() == std::generic_category() && (error.value() == ENOSPC || error.value() == EFBIG);
}

}  // namespace vantrel
