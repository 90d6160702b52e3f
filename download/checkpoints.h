#pragma once
// What of a download's partial file is safely on disk, and the record beside it that says
// so: the stretches confirmed, the bytes connections wrote that are not synced yet, and
// the one checkpoint in flight on the disk thread. A record counts only bytes the disk
// holds. Used on the engine's thread only.
//
// The file stays open and in place while a checkpoint is in flight: settle() waits for it
// before the file is closed or handed over, drop() before the held bytes are forgotten or
// the file is cut.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "download/download_result.h"
#include "download/partial_file.h"
#include "download/piece_allocator.h"
#include "download/resume_record.h"
#include "download/stretch_map.h"

namespace vantrel {

// How far a running piece's bytes are in the file.
struct PieceWritten {
  PieceId id = 0;
  std::uint64_t to = 0;  // the bytes before this offset are written
};

class Checkpoints {
 public:
  // Runs `work` on the disk thread, then `then` back on the caller's thread.
  using DiskRunner = std::function<void(std::function<void()> work, std::function<void()> then)>;
  // `failed`: a checkpoint that returned from the disk thread failed.
  Checkpoints(PartialFile& file, DiskRunner disk, std::function<void(const DownloadResult&)> failed);
  // The disk thread syncs through the file: its checkpoint returns first.
  ~Checkpoints();
  Checkpoints(const Checkpoints&) = delete;
  Checkpoints& operator=(const Checkpoints&) = delete;

  // The version the file holds; valid (and written beside the file) while recording().
  const ResumeRecord& record() const { return record_; }
  bool recording() const { return recording_; }
  // Synced and recorded.
  const StretchMap& confirmed() const { return confirmed_; }
  // What is held when the record was last written, counting from the start of the run.
  std::uint64_t heldAtLastRecord() const { return heldAtLastRecord_; }
  void newRun() { heldAtLastRecord_ = 0; }

  // Goes on from a record read beside the file.
  void resume(const ResumeRecord& record);
  // The first answer of a version: the checkpoint in flight is dropped, then the fresh
  // record is written; it replaces the old one only once on disk.
  std::optional<DownloadResult> begin(const ResumeRecord& fresh);
  // The answer names the file's length.
  void learnTotal(std::uint64_t total) { record_.totalLength = total; }
  // What is held can no longer be trusted: the old record stays on disk until a fresh one
  // replaces it, since it still describes bytes that are in the file.
  void forget();
  // The run ends: no more records; what was confirmed stays known.
  void stop();
  // The partial file is gone: nothing of it is on disk.
  void lose() { confirmed_.clear(); }

  // A piece writes from `first` on.
  void opened(PieceId id, std::uint64_t first);
  // The piece writes from byte 0 again: the whole file came to its range.
  void rewound(PieceId id);
  // The piece ended; `writtenTo`: where the bytes it wrote end, when they stay in the file.
  void ended(PieceId id, std::optional<std::uint64_t> writtenTo);

  // Syncs here and writes the record: what the running pieces wrote (`written`, in order)
  // and what ended pieces wrote is confirmed. `failedWrite`: a write of the pieces' bytes
  // just before failed; what went in before it still counts.
  std::optional<DownloadResult> syncHere(const std::vector<PieceWritten>& written, std::uint64_t held,
                                         std::optional<DownloadResult> failedWrite);
  // The periodic checkpoint: the sync and the record after it run on the disk thread, so
  // that a slow disk holds up no one's bytes. What was written when it starts counts once
  // it returns. One at a time.
  bool inFlight() const { return static_cast<bool>(inFlight_); }
  void beginOnDisk(const std::vector<PieceWritten>& written, std::uint64_t held);
  // Waits for the checkpoint in flight and counts what it synced.
  std::optional<DownloadResult> settle();
  // Waits for the checkpoint in flight and counts nothing.
  void drop();

 private:
  struct InFlight;
  void returned(const std::shared_ptr<InFlight>& flight);
  std::optional<DownloadResult> count(InFlight& flight);
  std::uint64_t* syncedFrom(PieceId id);

  PartialFile& file_;
  const DiskRunner disk_;
  const std::function<void(const DownloadResult&)> failed_;
  ResumeRecord record_;  // valid while `recording_`
  bool recording_ = false;
  StretchMap confirmed_;
  // Where the not yet synced bytes of each running piece start, in the order they opened.
  std::vector<std::pair<PieceId, std::uint64_t>> syncedFrom_;
  std::vector<Stretch> unsynced_;  // written by pieces that have ended, not synced yet
  std::uint64_t heldAtLastRecord_ = 0;
  std::shared_ptr<InFlight> inFlight_;
  // The disk thread's answers reach this object only while it lives.
  const std::shared_ptr<const bool> alive_ = std::make_shared<const bool>(true);
};

// Writes `record` beside the file at `partial`; the failure in a download's words.
std::optional<DownloadResult> WriteRecordOf(const std::filesystem::path& partial, const ResumeRecord& record);

}  // namespace vantrel
