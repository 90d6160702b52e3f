#pragma once
// The small record beside a partial file that lets a later download go on where this one
// stopped: which file it was (address and validators), how long it is, and how many of
// its bytes are known to be on disk.

#include <cstdint>
#include <filesystem>
#include <optional>

#include "text/text.h"

namespace vantrel {

// Records of a newer format than this are not understood, so never trusted.
inline constexpr int kResumeRecordVersion = 1;

struct ResumeRecord {
  Text finalUrl;
  Text etag;
  Text lastModified;
  std::optional<std::uint64_t> totalLength;
  // Bytes at the start of the partial file that were on disk when the record was written.
  std::uint64_t confirmed = 0;

  bool operator==(const ResumeRecord&) const = default;
};

// "<partial>.resume", beside the partial file.
std::filesystem::path ResumeRecordPath(const std::filesystem::path& partial);

// Replaces the record at `path` durably (ReplaceFileDurably), so that a crash or a power
// cut leaves the old record or the new one, never a mix. The caller has brought the
// confirmed bytes to the disk first. False when it cannot (errno then says why).
bool WriteResumeRecord(const std::filesystem::path& path, const ResumeRecord& record);

// The record at `path`; absent when there is none, when it is damaged or cut short, when
// it comes from a newer format, or when `path` is a symbolic link or no plain file.
std::optional<ResumeRecord> ReadResumeRecord(const std::filesystem::path& path);

}  // namespace vantrel
