#pragma once
// The file operations made in one folder, as inotify reports them: what the kill campaign
// times its kills by, without a hook in the download.

#include <sys/inotify.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>

namespace vantrel::testing {

struct FolderEvent {
  std::string name;
  std::uint32_t mask = 0;  // IN_CREATE, IN_MODIFY, IN_CLOSE_WRITE or IN_MOVED_TO
};

class FolderWatch {
 public:
  explicit FolderWatch(const std::filesystem::path& folder);
  ~FolderWatch();
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;

  // The next event, waiting up to `timeout` for it.
  std::optional<FolderEvent> next(std::chrono::milliseconds timeout);
  // Forgets the events that came so far.
  void drain();

 private:
  int fd_ = -1;
  std::deque<FolderEvent> pending_;
};

}  // namespace vantrel::testing
