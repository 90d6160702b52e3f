/*
 * Wraps a non-blocking inotify descriptor that watches one folder. next() polls only when nothing
 * is queued, splits one read into all the events it holds and hands them out one at a time.
 * drain() empties both the queue and whatever is ready now.
 */
#include "tests/chaos/folder_watch.h"

#include <poll.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace vantrel::testing {

FolderWatch::FolderWatch(const std::filesystem::path& folder) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
  if (fd_ < 0 || ::inotify_add_watch(fd_, folder.c_str(), IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO) < 0) {
    throw std::runtime_error("cannot watch " + folder.string());
  }
}

FolderWatch::~FolderWatch() {
  ::close(fd_);
}

std::optional<FolderEvent> FolderWatch::next(std::chrono::milliseconds timeout) {
  if (pending_.empty()) {
    pollfd ready{fd_, POLLIN, 0};
    // A timeout (0) and an error (-1) both give no event.
    if (::poll(&ready, 1, static_cast<int>(timeout.count())) <= 0) return std::nullopt;
    alignas(inotify_event) char buffer[64 * 1024];
    const ssize_t got = ::read(fd_, buffer, sizeof buffer);
    // Each record is the fixed header followed by len name bytes, padded with NULs; a len of 0
    // leaves the name empty, and a failed read (-1) skips the loop.
    for (ssize_t offset = 0; offset < got;) {
      inotify_event event;
      std::memcpy(&event, buffer + offset, sizeof event);
      const char* name = buffer + offset + sizeof event;
      pending_.push_back({event.len > 0 ? std::string(name) : std::string(), event.mask});
      offset += static_cast<ssize_t>(sizeof event + event.len);
    }
    if (pending_.empty()) return std::nullopt;
  }
  FolderEvent event = pending_.front();
  pending_.pop_front();
  return event;
}

void FolderWatch::drain() {
  while (next(std::chrono::milliseconds(0))) {
  }
}

}  // namespace vantrel::testing
