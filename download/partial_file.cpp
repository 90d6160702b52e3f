#include "download/partial_file.h"

#include <cerrno>
#include <system_error>
#include <utility>

#include "download/resume_record.h"

namespace vantrel {
namespace {

std::error_code Error(std::errc code) {
  return std::make_error_code(code);
}

}  // namespace

PartialFile::PartialFile(std::filesystem::path path) : path_(std::move(path)) {}

PartialFile::~PartialFile() = default;

DownloadResult PartialFile::failure(std::error_code error) const {
  return {IsOutOfRoom(error) ? DownloadCode::DiskFull : DownloadCode::WriteFailed, path_.string(), error.value()};
}

bool PartialFile::namesOpenFile() const {
  FileFacts open;
  if (file_.facts(open)) return true;  // nothing known: no claim that it is gone
  if (open.links == 0) return false;
  FileIdentity named;
  if (const auto error = IdentityOf(path_, named)) {
    return error != std::errc::no_such_file_or_directory && error != std::errc::not_a_directory;
  }
  return named == open.identity;
}

std::optional<DownloadResult> PartialFile::checkPresent() const {
  if (!file_.isOpen() || namesOpenFile()) return std::nullopt;
  std::error_code error;
  if (!std::filesystem::is_directory(path_.parent_path(), error)) {
    return DownloadResult{DownloadCode::WriteFailed, path_.parent_path().string(), ENOENT};
  }
  return DownloadResult{DownloadCode::PartialFileDeleted, path_.string()};
}

std::optional<DownloadResult> PartialFile::open() {
  if (file_.isOpen()) return std::nullopt;
  // The holder before may remove the file between this open and this lock, leaving the
  // lock on a file that is no longer there: then the file the path names now is taken.
  FileFacts facts;
  for (int attempt = 0;; ++attempt) {
    if (const auto error = file_.open(path_, FileHandle::Purpose::Write)) return failure(error);
    const auto refuse = [this](DownloadResult result) {
      file_.close();
      return result;
    };
    if (const auto error = file_.facts(facts)) return refuse(failure(error));
    // A second name would let the download write into a file outside its folder.
    if (!facts.plain || facts.links > 1) {
      return refuse(failure(Error(facts.plain ? std::errc::too_many_links : std::errc::invalid_argument)));
    }
    if (const auto error = file_.lock()) {
      if (error == std::errc::operation_would_block) return refuse(DownloadResult{DownloadCode::AlreadyRunning, path_.string()});
      return refuse(failure(error));
    }
    const auto gone = checkPresent();
    if (!gone) break;
    refuse(*gone);
    if (attempt == 2) return gone;
  }
  sizeOnOpen_ = facts.size;
  return std::nullopt;
}

std::optional<DownloadResult> PartialFile::writeAt(std::uint64_t offset, const char* data, std::size_t size,
                                                   std::size_t& written) {
  if (const auto error = file_.writeAt(offset, data, size, written)) return failure(error);
  file_.startWriteBack(offset, written);
  return std::nullopt;
}

std::optional<DownloadResult> PartialFile::cutTo(std::uint64_t length) {
  FileFacts facts;
  if (const auto error = file_.facts(facts)) return failure(error);
  if (facts.size > length) {
    if (const auto error = file_.cutTo(length)) return failure(error);
  }
  return std::nullopt;
}

void PartialFile::reserve(std::uint64_t length) {
  // The length stays as it is, so that it keeps saying how far the file was written. Where
  // the call fails the writes find their room as they go, and report what they meet.
  file_.reserve(length);
}

PartialFile::PartialFile(PartialFile&& other) noexcept
    : path_(other.path_), file_(std::move(other.file_)), sizeOnOpen_(other.sizeOnOpen_) {}

std::optional<DownloadResult> PartialFile::sync() {
  if (!file_.isOpen()) return failure(Error(std::errc::bad_file_descriptor));
  // Bytes of a deleted file are lost without a word; the download ends instead.
  if (auto gone = checkPresent()) return gone;
  if (const auto error = file_.syncData()) return failure(error);
  return std::nullopt;
}

std::optional<DownloadResult> PartialFile::finish() {
  if (auto gone = checkPresent()) return gone;
  if (const auto error = file_.syncAll()) return failure(error);
  return std::nullopt;
}

std::optional<DownloadResult> PartialFile::close() {
  if (const auto error = file_.close()) return failure(error);
  return std::nullopt;
}

void PartialFile::discard() {
  if (!file_.isOpen()) return;
  if (namesOpenFile()) {
    RemoveFile(path_);
    RemoveFile(ResumeRecordPath(path_));
  }
  file_.close();
}

void RemovePartialFile(const std::filesystem::path& path) {
  PartialFile file(path);
  if (!file.open()) file.discard();
}

}  // namespace vantrel
