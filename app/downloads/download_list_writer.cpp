#include "app/downloads/download_list_writer.h"

#include <QFileInfo>

#include "app/downloads/download_list_file.h"

namespace vantrel {

DownloadListWriter::DownloadListWriter(QString path, Reporter report, std::chrono::milliseconds retryPause)
    : path_(std::move(path)), report_(std::move(report)), retryPause_(retryPause), thread_([this] { run(); }) {}

DownloadListWriter::~DownloadListWriter() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void DownloadListWriter::write(std::vector<DownloadEntry> entries) {
  {
    const std::lock_guard lock(mutex_);
    pending_ = std::move(entries);
    ++handedOver_;
    failing_ = false;  // a new list is written at once, not after the retry pause
  }
  wake_.notify_one();
}

bool DownloadListWriter::waitTried(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  return tried_.wait_until(lock, deadline, [this] { return triedUpTo_ == handedOver_; });
}

void DownloadListWriter::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (failing_) {
      // A failed list waits for the retry pause, a newer list, or the end.
      wake_.wait_for(lock, retryPause_, [this] { return !failing_ || stopping_; });
    } else {
      wake_.wait(lock, [this] { return pending_ || stopping_; });
    }
    if (!pending_) return;  // stopping with nothing left to write
    std::vector<DownloadEntry> entries = *pending_;
    const std::uint64_t generation = handedOver_;
    const bool last = stopping_;
    lock.unlock();
    // Nothing to keep and nothing kept: no file is made.
    std::optional<DurableError> error;
    if (!entries.empty() || QFileInfo::exists(path_)) error = WriteDownloadList(path_, entries);
    if (report_) report_(error);
    lock.lock();
    if (generation == handedOver_) {
      // Nothing newer came meanwhile: this one is written, or waits to be tried again.
      failing_ = error.has_value();
      if (!error) pending_.reset();
    }
    triedUpTo_ = std::max(triedUpTo_, generation);
    tried_.notify_all();
    if (last || (stopping_ && failing_)) return;
  }
}

}  // namespace vantrel
