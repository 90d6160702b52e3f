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
#include "download/answer_check.h"
#include "download/checkpoints.h"
#include "download/connection.h"
#include "download/download_status.h"
#include "download/file_end.h"
#include "download/engine_context.h"
#include "download/file_pieces.h"
#include "download/partial_file.h"
#include "download/piece_allocator.h"
#include "download/request_tries.h"
#include "download/speed_estimate.h"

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
  using Piece = PieceConnection;

  std::filesystem::path partialPath() const;
  std::filesystem::path recordPath() const;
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
  // The answer's head, judged by the answer check, and what the verdict makes of the run.
  bool acceptHead(Piece& piece);
  // The body is of the version held: the piece brings its bytes.
  bool write(Piece& piece, const AnswerVerdict& verdict);
  // Drops what is held (the partial file is cut when the fresh answer comes) and asks for
  // the file from its first byte.
  void startOver(DownloadResult why);
  // The first answer of a version: a fresh record, the partial file cut, and the rest of
  // the file shared out when it can be split.
  bool beginFile(Piece& piece, const AnswerVerdict& verdict);
  bool take(Piece& piece, const char* data, std::size_t size);
  // Flushes, syncs and writes the record here, on the loop.
  std::optional<DownloadResult> checkpoint();
  // The periodic checkpoint, on the disk thread.
  void beginCheckpoint();
  const ResumeRecord& known() const { return checkpoints_.record(); }
  std::uint64_t held() const;
  void pieceEnded(Piece& piece, DownloadResult result);
  void tryFailed(const DownloadResult& result, const ResponseHead& head);
  void waitToRetry(const DownloadResult& result, const ResponseHead& head);
  // The address stopped serving the file: a new one is read from the file's page.
  void renew(const DownloadResult& cause);
  void addressRenewed(const RenewedAddress& renewed);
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
  Checkpoints checkpoints_;   // the file's version and length, and what of it is on disk
  PieceAllocator allocator_;  // which bytes each connection brings
  FilePieces pieces_;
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
  Clock::time_point lastPush_;
  bool dirty_ = false;
  SpeedEstimate speed_;
  DownloadStatus status_;
};

}  // namespace vantrel
