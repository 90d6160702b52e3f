#include "net/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace vantrel {
namespace {

std::error_code LastError() {
  return {errno, std::generic_category()};
}

// Closes a descriptor on every way out.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  // Closes now, reporting what close reports (a write error may only show here).
  std::error_code Close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0 ? std::error_code() : LastError();
  }

 private:
  int fd_;
};

std::error_code WriteAll(int fd, std::string_view contents) {
  while (!contents.empty()) {
    const ssize_t written = ::write(fd, contents.data(), contents.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return LastError();
    }
    contents.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

}  // namespace

std::error_code ReplaceFileContents(const std::filesystem::path& file, std::string_view contents) {
  const std::filesystem::path folder = file.parent_path().empty() ? "." : file.parent_path();
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return error;

  // mkstemp makes the file with mode 0600, whatever the umask.
  std::string name = (folder / (file.filename().string() + ".XXXXXX")).string();
  Descriptor out(::mkostemp(name.data(), O_CLOEXEC));
  if (out.get() < 0) return LastError();
  error = WriteAll(out.get(), contents);
  if (!error && ::fsync(out.get()) != 0) error = LastError();
  if (const std::error_code closed = out.Close(); !error) error = closed;
  if (!error && ::rename(name.c_str(), file.c_str()) != 0) error = LastError();
  if (error) {
    ::unlink(name.c_str());
    return error;
  }
  // The rename itself lasts only once the folder is synced.
  const Descriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) ::fsync(dir.get());
  return {};
}

}  // namespace vantrel
