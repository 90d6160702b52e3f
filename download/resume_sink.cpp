#include "download/resume_sink.h"

#include <sys/statvfs.h>

#include <cerrno>

namespace vantrel {
namespace {

bool Differ(const Text& a, const Text& b) {
  return !a.empty() && !b.empty() && a != b;
}

}  // namespace

std::optional<std::uint64_t> FreeBytes(const std::filesystem::path& folder) {
  struct statvfs status {};
  if (::statvfs(folder.c_str(), &status) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(status.f_bavail) * status.f_frsize;
}

ResumeSink::ResumeSink(PartialFile& file, std::filesystem::path recordPath)
    : file_(file), recordPath_(std::move(recordPath)) {}

void ResumeSink::setKnown(ResumeRecord known) {
  known_ = std::move(known);
  if (known_->totalLength) total_ = static_cast<std::int64_t>(*known_->totalLength);
  written_ = known_->confirmed;
}

void ResumeSink::expect(std::uint64_t offset) {
  offset_ = offset;
}

Text ResumeSink::ifRange() const {
  return known_ ? IfRangeValidator(known_->etag, known_->lastModified) : Text();
}

std::optional<DownloadResult> ResumeSink::checkRange(const ResponseHead& head) const {
  if (offset_ == 0) return DownloadResult{DownloadCode::WrongRange, head.contentRange};
  const auto range = ParseContentRange(head.contentRange);
  if (!range || range->first != offset_ || (head.contentLength && *head.contentLength != range->last - range->first + 1)) {
    return DownloadResult{DownloadCode::WrongRange, head.contentRange};
  }
  if (known_ && (Differ(known_->etag, head.etag) || Differ(known_->lastModified, head.lastModified) ||
                 (known_->totalLength && range->total && *known_->totalLength != *range->total))) {
    return DownloadResult{DownloadCode::FileChanged, head.etag};
  }
  return std::nullopt;
}

std::optional<DownloadResult> ResumeSink::begin(const ResponseHead& head) {
  std::uint64_t start = 0;
  std::optional<std::uint64_t> total = head.contentLength;
  if (head.status == 206) {
    if (auto wrong = checkRange(head)) return wrong;
    start = offset_;
    const auto range = ParseContentRange(head.contentRange);
    total = range->total ? range->total : (known_ ? known_->totalLength : std::nullopt);
  }
  if (total && *total > start) {
    // Bytes already held past `start` are overwritten, so they count as room.
    const std::uint64_t held = file_.written() > start ? file_.written() - start : 0;
    const auto free = FreeBytes(file_.path().parent_path());
    if (free && *free + held < *total - start) {
      return DownloadResult{DownloadCode::NotEnoughSpace, std::to_string(*total - start) + " " + std::to_string(*free)};
    }
  }
  // The record counts the bytes kept; they reach the disk before it does.
  if (start > 0) {
    if (auto unsafe = file_.sync()) return unsafe;
  }
  ResumeRecord record;
  record.finalUrl = head.finalUrl;
  record.etag = head.etag.empty() && start > 0 && known_ ? known_->etag : head.etag;
  record.lastModified = head.lastModified.empty() && start > 0 && known_ ? known_->lastModified : head.lastModified;
  record.totalLength = total;
  record.confirmed = start;
  known_ = record;
  lengthError_.reset();
  written_ = start;
  total_ = total ? static_cast<std::int64_t>(*total) : -1;
  // The record comes before the cut, and without it nothing is cut or written: an old
  // record must never outlive the bytes it counts.
  if (auto failed = writeRecord()) return failed;
  lastRecord_ = std::chrono::steady_clock::now();
  lastRecorded_ = start;
  return file_.keepFirst(start);
}

bool ResumeSink::write(const char* data, std::size_t size) {
  if (known_ && known_->totalLength && file_.written() + size > *known_->totalLength) {
    lengthError_ = DownloadResult{DownloadCode::LengthMismatch, std::to_string(*known_->totalLength)};
    return false;
  }
  if (!file_.write(data, size)) return false;
  written_ += size;
  if (std::chrono::steady_clock::now() - lastRecord_ >= kCheckpointCadence.interval ||
      file_.written() - lastRecorded_ >= kCheckpointCadence.bytes) {
    if (checkpoint()) return false;
  }
  return true;
}

DownloadResult ResumeSink::writeError() const {
  if (lengthError_) return *lengthError_;
  return file_.error().value_or(DownloadResult{DownloadCode::WriteFailed, file_.path().string()});
}

std::optional<DownloadResult> ResumeSink::end() {
  if (auto failed = checkpoint()) return failed;
  if (known_ && known_->totalLength && file_.confirmed() != *known_->totalLength) {
    return DownloadResult{DownloadCode::ShortBody, std::to_string(file_.confirmed())};
  }
  return std::nullopt;
}

bool ResumeSink::holdsWholeFile() const {
  return known_ && known_->totalLength && file_.confirmed() == *known_->totalLength;
}

bool ResumeSink::refusedAsWhole(const ResponseHead& head) const {
  // Sent with If-Range, the range of another version would have brought the whole file.
  return head.status == 416 && known_ && offset_ > 0 && offset_ == file_.confirmed() &&
         ParseUnsatisfiedRange(head.contentRange) == offset_ && !Differ(known_->etag, head.etag) &&
         !Differ(known_->lastModified, head.lastModified);
}

std::optional<DownloadResult> ResumeSink::checkpoint() {
  if (!known_) return std::nullopt;
  lastRecord_ = std::chrono::steady_clock::now();
  // Whatever the flush managed is in the file; once the disk holds it, the record says
  // exactly that much. A record never counts a byte that a power cut could still take.
  const auto failed = file_.flush();
  // The record of a deleted file would describe bytes that no longer exist, and its
  // name may belong to another download by now.
  if (failed && failed->code == DownloadCode::PartialFileDeleted) return failed;
  if (const auto unsafe = file_.sync()) return failed ? failed : unsafe;
  known_->confirmed = file_.confirmed();
  lastRecorded_ = known_->confirmed;
  // Writes into a file whose folder was removed go nowhere; the record shows it.
  const auto unrecorded = writeRecord();
  return failed ? failed : unrecorded;
}

std::optional<DownloadResult> ResumeSink::writeRecord() const {
  if (WriteResumeRecord(recordPath_, *known_)) return std::nullopt;
  const int error = errno;
  const bool full = error == ENOSPC || error == EDQUOT;
  return DownloadResult{full ? DownloadCode::DiskFull : DownloadCode::WriteFailed, recordPath_.parent_path().string(), error};
}

}  // namespace vantrel
