#include "download/checkpoints.h"

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "download/file_system.h"
#include "download/pending_sync.h"

namespace vantrel {

std::optional<DownloadResult> WriteRecordOf(const std::filesystem::path& partial, const ResumeRecord& record) {
  const std::filesystem::path path = ResumeRecordPath(partial);
  if (WriteResumeRecord(path, record)) return std::nullopt;
  // Writes into a file whose folder was removed go nowhere; the record shows it.
  const int error = errno;
  const bool full = IsOutOfRoom({error, std::generic_category()});
  return DownloadResult{full ? DownloadCode::DiskFull : DownloadCode::WriteFailed, path.parent_path().string(), error};
}

// What a checkpoint on the disk thread will have synced when it returns.
struct Checkpoints::InFlight {
  PendingSync sync;
  std::vector<Stretch> synced;
  std::vector<PieceWritten> piecesSyncedTo;
  std::size_t unsyncedCounted = 0;  // the first stretches of `unsynced_` are among `synced`
  std::uint64_t held = 0;
};

Checkpoints::Checkpoints(PartialFile& file, DiskRunner disk, std::function<void(const DownloadResult&)> failed)
    : file_(file), disk_(std::move(disk)), failed_(std::move(failed)) {}

Checkpoints::~Checkpoints() {
  if (inFlight_) inFlight_->sync.wait();
}

void Checkpoints::resume(const ResumeRecord& record) {
  record_ = record;
  recording_ = true;
  confirmed_ = StretchMap(record);
  unsynced_.clear();
}

std::optional<DownloadResult> Checkpoints::begin(const ResumeRecord& fresh) {
  // The record comes before the cut, and without it nothing is cut or written: an old
  // record must never outlive the bytes it counts.
  drop();  // its older record must not land after this one
  if (auto failed = WriteRecordOf(file_.path(), fresh)) return failed;
  record_ = fresh;
  confirmed_.clear();
  unsynced_.clear();
  recording_ = true;
  return std::nullopt;
}

void Checkpoints::forget() {
  drop();
  recording_ = false;
  record_ = {};
  confirmed_.clear();
  unsynced_.clear();
}

void Checkpoints::stop() {
  recording_ = false;
  unsynced_.clear();
}

std::uint64_t* Checkpoints::syncedFrom(PieceId id) {
  for (auto& [piece, from] : syncedFrom_) {
    if (piece == id) return &from;
  }
  return nullptr;
}

void Checkpoints::opened(PieceId id, std::uint64_t first) {
  syncedFrom_.emplace_back(id, first);
}

void Checkpoints::rewound(PieceId id) {
  if (std::uint64_t* from = syncedFrom(id)) *from = 0;
}

void Checkpoints::ended(PieceId id, std::optional<std::uint64_t> writtenTo) {
  const auto found =
      std::find_if(syncedFrom_.begin(), syncedFrom_.end(), [&](const auto& entry) { return entry.first == id; });
  if (found == syncedFrom_.end()) return;
  if (writtenTo && *writtenTo > found->second) unsynced_.push_back({found->second, *writtenTo});
  syncedFrom_.erase(found);
}

std::optional<DownloadResult> Checkpoints::syncHere(const std::vector<PieceWritten>& written, std::uint64_t held,
                                                    std::optional<DownloadResult> failedWrite) {
  // A record counts only bytes that are on the disk; the record of a deleted file would
  // describe bytes that no longer exist, and its name may belong to another download.
  if (auto failedSync = file_.sync()) {
    return failedWrite && failedSync->code != DownloadCode::PartialFileDeleted ? failedWrite : failedSync;
  }
  heldAtLastRecord_ = held;
  for (const PieceWritten& piece : written) {
    std::uint64_t* from = syncedFrom(piece.id);
    if (!from) continue;
    confirmed_.add({*from, piece.to});
    *from = piece.to;
  }
  for (const Stretch& stretch : unsynced_) confirmed_.add(stretch);
  unsynced_.clear();
  ResumeRecord record = record_;
  confirmed_.fill(record);
  if (auto failedRecord = WriteRecordOf(file_.path(), record); failedRecord && !failedWrite) return failedRecord;
  return failedWrite;
}

void Checkpoints::beginOnDisk(const std::vector<PieceWritten>& written, std::uint64_t held) {
  auto flight = std::make_shared<InFlight>();
  for (const PieceWritten& piece : written) {
    const std::uint64_t* from = syncedFrom(piece.id);
    if (!from) continue;
    flight->synced.push_back({*from, piece.to});
    flight->piecesSyncedTo.push_back(piece);
  }
  flight->synced.insert(flight->synced.end(), unsynced_.begin(), unsynced_.end());
  flight->unsyncedCounted = unsynced_.size();
  flight->held = held;
  StretchMap recorded = confirmed_;
  for (const Stretch& stretch : flight->synced) recorded.add(stretch);
  ResumeRecord record = record_;
  recorded.fill(record);
  inFlight_ = flight;
  // The file stays open and in place until the answer is taken: every step that closes,
  // cuts or forgets it waits for the answer first.
  disk_(
      [file = &file_, path = file_.path(), record = std::move(record), flight] {
        // A record counts only bytes that are on the disk.
        auto failed = file->sync();
        if (!failed) failed = WriteRecordOf(path, record);
        flight->sync.finish(std::move(failed));
      },
      [this, alive = std::weak_ptr<const bool>(alive_), flight] {
        if (!alive.expired()) returned(flight);
      });
}

void Checkpoints::returned(const std::shared_ptr<InFlight>& flight) {
  // Already taken by a step that waited for it.
  if (inFlight_ != flight) return;
  if (auto failed = settle()) failed_(*failed);
}

std::optional<DownloadResult> Checkpoints::settle() {
  if (!inFlight_) return std::nullopt;
  const auto flight = std::move(inFlight_);
  return count(*flight);
}

void Checkpoints::drop() {
  if (!inFlight_) return;
  inFlight_->sync.wait();
  inFlight_.reset();
}

std::optional<DownloadResult> Checkpoints::count(InFlight& flight) {
  if (auto failed = flight.sync.wait()) return failed;
  for (const Stretch& stretch : flight.synced) confirmed_.add(stretch);
  for (const PieceWritten& piece : flight.piecesSyncedTo) {
    if (std::uint64_t* from = syncedFrom(piece.id)) *from = std::max(*from, piece.to);
  }
  unsynced_.erase(unsynced_.begin(), unsynced_.begin() + static_cast<std::ptrdiff_t>(flight.unsyncedCounted));
  heldAtLastRecord_ = flight.held;
  return std::nullopt;
}

}  // namespace vantrel
