#pragma once
// One download inside the engine's loop: its runs and tries, the connections that bring
// the file's pieces, the partial file and the record beside it, retries after breaks,
// pause, cancel and the end. Used on the engine's thread only.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "download/address_renewal.h"
#include "download/connection.h"
#include "download/download_status.h"
#include "download/durable_file.h"
#include "download/engine_context.h"
#include "download/partial_file.h"
#include "download/pending_sync.h"
#include "download/piece_allocator.h"
#include "download/request_tries.h"
#include "download/resume_record.h"
#include "download/speed_estimate.h"
#include "download/stretch_map.h"

namespace vantrel {

// What a download takes over from the lookup of its address: the connection whose head is
// in, the body bytes that came while the owner decided, and how the transfer ended if it
// ended before the decision.
struct EarlyTransfer {
  std::unique_ptr<Connection> connection;
  Bytes body;
  std::optional<CURLcode> ended;
};

class FileDownload : public ConnectionOwner {
 public:
  using Clock = std::chrono::steady_clock;

  FileDownload(EngineContext& context, DownloadId id, Text url, std::filesystem::path target,
               std::optional<EarlyTransfer> early);
  // Takes its connections out of the loop; the partial file and record stay as they are.
  ~FileDownload() override;
  FileDownload(const FileDownload&) = delete;
  FileDownload& operator=(const FileDownload&) = delete;

  DownloadState state() const { return status_.state; }
  // Whether it counts among the downloads that transfer at once.
  bool transferring() const;

  // Waits for a place among the downloads that transfer at once.
  void queue();
  // The file page the address came from: an address that stops serving the file is
  // renewed from it.
  void setPage(Text page);
  // A run: from the record beside the partial file, from the early transfer, or from byte 0.
  void start();
  // Ends the wait before a retry.
  void retryNow();
  void pause();
  void cancel();

  // Writes the record now, whatever the interval (the machine is about to sleep).
  void checkpointNow();
  // Connections to its host have freed up: it takes them up at the next tick.
  void offerRoom();
  // Pushes its status now if the connections it has changed since the last push.
  void publishConnections();

  // Names changed in watched folders: a download whose partial file's folder is among
  // them ends when that file is no longer there.
  void folderChanged(const WatchedFolders::Changes& changes);
  // Runs the timers that are due: the retry, the checkpoint, the stall rule, the status.
  void tick(Clock::time_point now);
  // When tick() has something to do next.
  Clock::time_point nextWake(Clock::time_point now) const;

  std::size_t onBody(Connection& connection, const char* data, std::size_t size) override;
  void onDone(Connection& connection, CURLcode code) override;

 private:
  struct Piece;

  std::filesystem::path partialPath() const;
  std::filesystem::path recordPath() const;
  Piece* pieceOf(const Connection& connection);
  Piece* pieceWithId(PieceId id);
  // A new connection for what the allocator gave out.
  bool openPiece(const PieceAsk& ask);
  // Ends the piece's connection and gives back what it did not bring.
  void removePiece(Piece& piece);
  // Connections one file may use now.
  int connectionsAllowed() const;
  // The even pieces what is left is cut into when the file is split.
  int pieceCount() const;
  bool splittable() const;
  void takeEarly();
  void assignWork();
  // Tells the allocator what each connection brings soon at its pace.
  void tellPaces();
  bool acceptHead(Piece& piece);
  bool acceptRange(Piece& piece, const ResponseHead& head);
  // A 416 to a range from the piece's start on names that start as the file's length.
  bool holdsAllOf(const Piece& piece, const ResponseHead& head) const;
  // A 416 naming a length that the held bytes cannot belong to.
  bool cannotContinue(const Piece& piece, const ResponseHead& head) const;
  // Drops what is held (the partial file is cut when the fresh answer comes) and asks for
  // the file from its first byte.
  void startOver(DownloadResult why);
  // The first answer of a version: a fresh record, the partial file cut, and the rest of
  // the file shared out when it can be split. `answered` is the end of what a range
  // answer covers; the whole file's answer covers the length.
  bool beginFile(Piece& piece, const ResponseHead& head, std::optional<std::uint64_t> total,
                 std::optional<std::uint64_t> answered);
  // A 206 to the first request: checked, then begun as above.
  bool beginFromRange(Piece& piece, const ResponseHead& head);
  bool take(Piece& piece, const char* data, std::size_t size);
  std::optional<DownloadResult> flush(Piece& piece);
  // Flushes, syncs and writes the record here, on the loop.
  std::optional<DownloadResult> checkpoint();
  std::optional<DownloadResult> writeRecord(const ResumeRecord& record);
  // The periodic checkpoint: the bytes are flushed here and synced, with the record written
  // after them, on the disk thread, so that a slow disk holds up no one's bytes. What was
  // in the file when it started counts once it returns. One at a time.
  struct CheckpointInFlight;
  void beginCheckpoint();
  void checkpointReturned(const std::shared_ptr<CheckpointInFlight>& flight);
  // Waits for the checkpoint in flight and counts what it synced: before a checkpoint here,
  // and before the file is closed or handed over.
  std::optional<DownloadResult> settleCheckpoint();
  // Waits for the checkpoint in flight and counts nothing: before the held bytes are
  // forgotten and a fresh record replaces the one it writes.
  void dropCheckpoint();
  std::optional<DownloadResult> count(CheckpointInFlight& flight);
  std::uint64_t held() const;
  void pieceEnded(Piece& piece, DownloadResult result);
  void tryFailed(const DownloadResult& result, const ResponseHead& head);
  void waitToRetry(const DownloadResult& result, const ResponseHead& head);
  // The address stopped serving the file: a new one is read from the file's page.
  void renew(const DownloadResult& cause);
  void addressRenewed(const RenewedAddress& renewed);
  // What the disk thread's last steps of a whole file came to.
  struct Completion {
    std::optional<DownloadResult> failed;   // before the file had its name
    std::optional<DurableError> unsynced;   // the folder's names did not reach the disk
  };
  // The whole file is checkpointed here; its sync, rename and the folder's sync run on the
  // disk thread, and completed() takes what came of them, back on the loop.
  void complete();
  void completed(const Completion& outcome);
  void end(DownloadState state, DownloadResult result);
  void setState(DownloadState state);
  void publish(bool now);

  EngineContext& context_;
  const DownloadId id_;
  Text url_;  // every request asks this; a renewal replaces it
  const std::filesystem::path target_;
  std::optional<EarlyTransfer> early_;
  PartialFile file_;
  WatchedFolders::Hold folderWatch_;  // while file_ is open and this download's
  AddressRenewal renewal_;

  ResumeRecord known_;        // the file's version and length; valid once `haveRecord_`
  bool haveRecord_ = false;
  StretchMap confirmed_;      // synced and recorded
  std::vector<Stretch> unsynced_;  // written by connections that have ended, not synced yet
  PieceAllocator allocator_;  // which bytes each connection brings
  std::vector<std::unique_ptr<Piece>> pieces_;
  bool rangesWork_ = false;   // the server answers ranges of this version with 206
  bool rangesIgnored_ = false;  // a range got the whole file in this run
  bool plainFirstAsk_ = false;  // the first request goes without a range in this run
  bool finishing_ = false;  // the disk thread holds the whole file for its last steps
  bool workPending_ = false;  // pieces to open at the next tick (not from libcurl's callbacks)

  RequestTries tries_;
  // The most of this version of the file held in this run: only bytes past it are new.
  std::uint64_t mostHeld_ = 0;
  Clock::time_point retryAt_;
  Clock::time_point nextCheckpoint_;
  std::shared_ptr<CheckpointInFlight> inFlight_;
  // The disk thread's answers reach this download only while it lives.
  const std::shared_ptr<const bool> alive_ = std::make_shared<const bool>(true);
  std::uint64_t heldAtLastRecord_ = 0;
  Clock::time_point lastPush_;
  bool dirty_ = false;
  SpeedEstimate speed_;
  DownloadStatus status_;
};

}  // namespace vantrel
