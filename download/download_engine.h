#pragma once
// Every download of the program, driven by one thread with one libcurl multi handle: the
// first request of a file's address (whose head says file or page, while the save dialog
// is open), every try of every download, every connection of a file fetched in pieces.
// Retry waits, checkpoints and the stall rule are timers of the same loop; the number of
// threads does not grow with the downloads.
//
// Each call returns at once: it is queued for the loop, which wakes for it. What happens
// is pushed to the two listeners, on the engine's thread, without any lock of the engine
// held: a listener may call the engine (status(), resume(), ...) and must not block. A
// download's status is pushed at once on each change of its state and at most about ten
// times a second while bytes flow.
//
// A download owns `<target>.part` and `<target>.part.resume` beside its target while it
// runs (the partial file's lock says so); the file appears under its target name only
// whole, synced, and of the announced length.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "download/download_result.h"
#include "download/download_status.h"
#include "download/response_head.h"
#include "download/speed_limit.h"
#include "net/transfer_options.h"
#include "text/text.h"

namespace vantrel {

// The first request of an address, while nobody knows yet whether it is a file.
using LookupId = std::uint64_t;

struct LookupAnswer {
  enum class Stage {
    Head,    // the final answer's head is in; its body waits in memory for a decision
    Page,    // readPage(): the body, up to the cap
    Failed,  // no answer after every retry (or the answer was refused); `result` says why
  };
  Stage stage = Stage::Head;
  ResponseHead head;  // Head and Page
  Bytes body;         // Page
  DownloadResult result;  // Failed
};

class DownloadEngine {
 public:
  using StatusListener = std::function<void(DownloadId, const DownloadStatus&)>;
  using AnswerListener = std::function<void(LookupId, const LookupAnswer&)>;

  // Starts the engine's thread. The options hold for every request made from now on.
  DownloadEngine(TransferOptions options, StatusListener onStatus, AnswerListener onAnswer = {});
  // Stops every download as stop() does (partial files and records stay) and ends the thread.
  ~DownloadEngine();
  DownloadEngine(const DownloadEngine&) = delete;
  DownloadEngine& operator=(const DownloadEngine&) = delete;

  // The first request of `url` (http or https), with the retries of a download for resets,
  // timeouts and busy answers. Its head comes as a Head answer (whatever the status), or
  // a Failed one; until a decision the body arrives into memory, at most
  // `earlyStartBytes` of it, and the transfer then waits. The time the owner takes never
  // counts as a stall.
  LookupId lookUp(const Text& url);
  // Decisions on a lookup whose head is in; the first one counts.
  // Keep up to `pageCap` bytes of the body: a Page answer follows.
  void readPage(LookupId lookup);
  // Drop the request and what arrived of it.
  void drop(LookupId lookup);
  // Save the file to `target`: a download that takes over the bytes already in (or, when
  // the target's partial file can be continued, asks only for the rest). `page`: the file
  // page the address was cut from; when the address stops serving the file (a refusal
  // such as 403, 404 or 410, a web page instead of the file, a host that does not answer),
  // the download reads the page again for a new address and goes on from its bytes.
  DownloadId download(LookupId lookup, const std::filesystem::path& target, const Text& page = {});

  // A download of `url` to `target` with no lookup before it.
  DownloadId download(const Text& url, const std::filesystem::path& target, const Text& page = {});

  // Queued, Paused or Failed: starts again, from the bytes confirmed. WaitingToRetry: the
  // next try starts now.
  void resume(DownloadId id);
  // Ends the transfer, keeping the partial file and its record: Paused.
  void pause(DownloadId id);
  // Ends the download and removes its partial file and record (when it holds their lock,
  // or nobody does): Cancelled. Nothing for a Finished download.
  void cancel(DownloadId id);
  // Pauses every download, each writing its record on the engine's thread, and returns at
  // once: for quitting, where the windows must not wait on the disk.
  void pauseAllSoon();
  // Waits until the downloads paused by the last pauseAllSoon() have written their records,
  // or until `deadline` (a disk that hangs a sync may hold the engine for ever); true when
  // they have. Not from a listener.
  bool waitPaused(std::chrono::steady_clock::time_point deadline);
  // Both, without a deadline.
  void stopAll();

  // The machine is about to sleep: every running download writes its record now, and
  // `written` runs on the engine's thread once they are written. Returns at once.
  void checkpointAll(std::function<void()> written);
  // The machine woke: every connection is taken for broken, and every try that waits
  // (after a break, or for a retry) starts at once.
  void wake();

  // Options for the requests, tries and connections made from now on.
  void setOptions(TransferOptions options);

  // Bytes per second for all downloads together, and for one download (0: no limit). The
  // loop shares the budget among the connections that receive; a change holds within a
  // second.
  void setGlobalSpeedLimit(BytesPerSecond limit);
  void setSpeedLimit(DownloadId id, BytesPerSecond limit);

  // The download's status as last pushed (Queued before the first push); readable from
  // any thread, also from inside a listener.
  DownloadStatus status(DownloadId id) const;

 private:
  class Loop;
  std::unique_ptr<Loop> loop_;
  std::uint64_t lastPauseAll_ = 0;  // the caller's: which pause waitPaused() waits for
};

// The partial file of a target: "<target>.part", beside it.
std::filesystem::path PartialPathFor(const std::filesystem::path& target);

}  // namespace vantrel
