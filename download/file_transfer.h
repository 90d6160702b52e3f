#pragma once
// One HTTP GET on a worker thread, as a browser makes it for a link: redirects followed,
// the shared cookie store, the program's user agent. Once the final response's head is in,
// its owner decides what becomes of the body: saved through a sink, collected in memory,
// or dropped. Until the decision comes the body goes on arriving into memory, at most
// kEarlyStartBytes of it; then the transfer waits. A server that drops the idle connection
// meanwhile costs one range request later, never a byte twice.

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "download/body_sink.h"
#include "download/download_result.h"
#include "download/response_head.h"
#include "net/transfer_options.h"
#include "text/text.h"

namespace vantrel {

// A few seconds of a fast line: enough to hide the prompt, little enough to hold in memory.
inline constexpr std::size_t kEarlyStartBytes = 4 << 20;

struct TransferRequest {
  Text url;  // http or https; bytes above 0x7F and spaces are percent-encoded on the way
  TransferOptions options;
  // Above 0: the bytes from here on are asked for with a Range header.
  std::uint64_t resumeFrom = 0;
  // With a range: the validator of the bytes already held, sent as If-Range, so that a
  // changed file comes whole instead of as a piece of another version.
  Text ifRange;
};

enum class TransferState {
  Running,    // connecting, waiting for the head, or receiving the body
  HeadReady,  // the head is in; the owner has not decided yet
  Succeeded,
  Failed,
  Cancelled,  // cancel() or abort() before the end
};

enum class TransferEvent { HeadReady, Finished };

class FileTransfer {
 public:
  // Called on the worker thread, after the state it reports is readable; it must not wait
  // for the worker.
  using Listener = std::function<void(TransferEvent)>;

  // Starts at once.
  explicit FileTransfer(TransferRequest request, Listener listener = {});
  // Cancels a transfer still running and waits for its thread.
  ~FileTransfer();
  FileTransfer(const FileTransfer&) = delete;
  FileTransfer& operator=(const FileTransfer&) = delete;

  // Decisions; each may also be given before the head arrives. The first one counts.
  // The worker reports Finished only after one of them (or cancel()), even when the body
  // ended before it. Stalls: the time the owner takes to decide never counts; the stall
  // clock starts afresh at the decision.
  // Save the body of a 2xx answer through `sink` (which must outlive the transfer); any
  // other answer fails with its status.
  void saveTo(BodySink* sink);
  // Keep up to `cap` bytes of the body in memory; the rest is not read.
  void collect(std::size_t cap);
  // Drop the body and what arrived of it.
  void abort();

  // Ends the transfer as soon as possible.
  void cancel();
  // Waits for the worker thread to end.
  void wait();
  // Waits until the transfer has finished or `timeout` has passed; true when finished.
  bool waitFinished(std::chrono::milliseconds timeout) const;

  TransferState state() const { return state_.load(); }
  bool finished() const;
  // Valid from HeadReady on (never changes after).
  const ResponseHead& head() const { return head_; }
  // Valid once finished: Saved for a success (also of collect), else why it failed.
  const DownloadResult& result() const { return result_; }
  const Bytes& body() const { return body_; }
  // Bytes of this response's body received so far, whether saved, held or collected.
  std::uint64_t bytesReceived() const { return bytesReceived_.load(); }

 private:
  enum class Decision { None, Save, Collect, Abort };
  class Worker;

  void decide(Decision decision, BodySink* sink, std::size_t cap);
  void wake();

  TransferRequest request_;
  Listener listener_;

  mutable std::mutex mutex_;
  std::condition_variable decided_;
  mutable std::condition_variable ended_;
  Decision decision_ = Decision::None;
  BodySink* sink_ = nullptr;
  std::size_t collectCap_ = 0;
  std::atomic<bool> cancelled_{false};
  CURLM* multi_ = nullptr;  // the worker's handle while it runs, to wake it

  std::atomic<TransferState> state_{TransferState::Running};
  ResponseHead head_;
  DownloadResult result_;
  Bytes body_;
  std::atomic<std::uint64_t> bytesReceived_{0};

  std::thread thread_;
};

}  // namespace vantrel
