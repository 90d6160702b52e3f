#pragma once
// Saves a body into a download's partial file by the resume rules, and keeps the record
// beside it up to date: an answer to a range must continue exactly the bytes held, of the
// same version of the file; any other 2xx answer starts the partial file over. Two
// versions of a file are never spliced together.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "download/body_sink.h"
#include "download/partial_file.h"
#include "download/resume_record.h"

namespace vantrel {

// How often the record follows the file while bytes flow, whichever comes first: a crash
// loses at most this much of the bytes received, and the syncs a record waits for (the
// file's bytes, then the record, then its folder) stay rare enough to cost little.
struct CheckpointCadence {
  std::chrono::milliseconds interval;
  std::uint64_t bytes;
};
inline constexpr CheckpointCadence kCheckpointCadence{std::chrono::seconds(3), 64ull << 20};

class ResumeSink : public BodySink {
 public:
  ResumeSink(PartialFile& file, std::filesystem::path recordPath);

  // What the partial file holds, as a record read before the first try says.
  void setKnown(ResumeRecord known);
  // Before each try: its bytes start at `offset` (0 for the whole file).
  void expect(std::uint64_t offset);
  // The If-Range validator for a try that continues the held bytes.
  Text ifRange() const;

  std::optional<DownloadResult> begin(const ResponseHead& head) override;
  bool write(const char* data, std::size_t size) override;
  DownloadResult writeError() const override;
  std::optional<DownloadResult> end() override;

  // Hands the buffered bytes to the file system, waits until the disk holds them, then
  // records how many are there.
  std::optional<DownloadResult> checkpoint();

  // Every byte of a file of known length is confirmed.
  bool holdsWholeFile() const;
  // The answer to a range from the confirmed bytes refuses it as past the end of the same
  // version of the file: those bytes are the whole file.
  bool refusedAsWhole(const ResponseHead& head) const;

  // Readable from any thread.
  std::uint64_t bytesWritten() const { return written_.load(); }
  std::int64_t totalLength() const { return total_.load(); }

 private:
  std::optional<DownloadResult> checkRange(const ResponseHead& head) const;
  // Replaces the record on disk with `known_`.
  std::optional<DownloadResult> writeRecord() const;

  PartialFile& file_;
  std::filesystem::path recordPath_;
  std::optional<ResumeRecord> known_;
  std::uint64_t offset_ = 0;
  std::optional<DownloadResult> lengthError_;
  std::chrono::steady_clock::time_point lastRecord_;
  std::uint64_t lastRecorded_ = 0;  // the count the last record holds
  std::atomic<std::uint64_t> written_{0};
  std::atomic<std::int64_t> total_{-1};
};

// Bytes free for an ordinary user in the file system that holds `folder`; absent when the
// system does not say.
std::optional<std::uint64_t> FreeBytes(const std::filesystem::path& folder);

}  // namespace vantrel
