#pragma once
// Keeps the lasting cookies of a store (those that carry an expiry) in a file across runs,
// as a browser does; session cookies end with the program.

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <optional>
#include <thread>

#include "download/durable_file.h"
#include "net/cookie_store.h"

namespace vantrel {

class CookieKeeper {
 public:
  // Loads the lasting cookies of `file` that have not expired into `store` (a missing or
  // unreadable file holds none) and makes the file readable by its owner only. From then
  // on it writes the store's lasting cookies back to `file` half a second after a change
  // (later changes within that half second go with it), and a last time when it ends.
  CookieKeeper(CookieStore& store, std::filesystem::path file);
  // Writes what changed since the last write and stops watching the store.
  ~CookieKeeper();
  CookieKeeper(const CookieKeeper&) = delete;
  CookieKeeper& operator=(const CookieKeeper&) = delete;

  // The error of the last write, none after one that succeeded (a full disk, a folder that
  // cannot be made): the next change tries again.
  std::optional<DurableError> lastError() const;

 private:
  void Load();
  void WriteWhenChanged();
  void WriteIfChanged();

  CookieStore& store_;
  const std::filesystem::path file_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool changed_ = false;
  bool stopping_ = false;
  std::string written_;  // the file's contents as last read or written
  std::optional<DurableError> lastError_;
  std::thread writer_;
};

}  // namespace vantrel
