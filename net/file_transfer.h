#pragma once
// One HTTP GET on a worker thread, as a browser makes it for a link: redirects followed,
// the shared cookie store, the program's user agent. Once the final response's head is in,
// its owner decides what becomes of the body: saved to a file, collected in memory, or
// dropped. Until the decision comes the body goes on arriving into an anonymous temporary
// file (gone with the transfer or the process), so that a server which drops idle
// connections does not break the download while a user picks where it goes.

#include <curl/curl.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "net/transfer_options.h"
#include "text/text.h"

namespace vantrel {

inline constexpr long kMaxRedirects = 10;

struct ResponseHead {
  long status = 0;
  Text finalUrl;
  Text contentType;         // as sent, parameters included; empty when absent
  Text contentDisposition;  // empty when absent
  std::optional<std::uint64_t> contentLength;  // of this response's body
  Text acceptRanges;
  Text contentRange;  // of a 206 answer
};

struct TransferRequest {
  Text url;  // http or https; bytes above 0x7F and spaces are percent-encoded on the way
  TransferOptions options;
  // Above 0: the bytes from here on are asked for with a Range header (a resumed download).
  std::uint64_t resumeFrom = 0;
};

// Where a saved body goes: written to `partial`, renamed to `target` once complete.
struct SaveTarget {
  std::filesystem::path partial;
  std::filesystem::path target;
};

enum class TransferState {
  Running,    // connecting, waiting for the head, or receiving the body
  HeadReady,  // the head is in; the body goes to the temporary file until saveTo, collect or abort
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
  // clock starts afresh at the decision, so a server that went silent meanwhile fails
  // one stall timeout after it.
  // Save the body: a resumed request whose answer is 206 from the asked offset appends to
  // `partial`, any other answer starts it anew; what arrived before the decision is copied
  // there first. Bytes are checked against Content-Length, then `partial` becomes `target`
  // (replacing it). Failure keeps `partial`.
  void saveTo(SaveTarget where);
  // Keep up to `cap` bytes of the body in memory; the rest is not read.
  void collect(std::size_t cap);
  // Drop the body and what arrived of it.
  void abort();

  // Ends the transfer as soon as possible; the partial file is left to the owner.
  void cancel();
  // Waits for the worker thread to end.
  void wait();

  TransferState state() const { return state_.load(); }
  // Valid from HeadReady on (never changes after).
  const ResponseHead& head() const { return head_; }
  // Valid once finished.
  const Text& error() const { return error_; }
  // Valid once finished: libcurl's code when the transfer itself broke down (a refused
  // certificate is IsCertificateRefused), CURLE_OK when it did not or failed for a reason of
  // its own (an error status, a short body, a write).
  CURLcode curlCode() const { return curlCode_; }
  const Bytes& body() const { return body_; }

  // Progress, readable from any thread: bytes of the whole file on disk or in memory
  // (a resumed part included; before the decision, the bytes of the temporary file) and
  // the expected total (-1 while unknown).
  std::uint64_t bytesDone() const { return bytesDone_.load(); }
  std::int64_t bytesTotal() const { return bytesTotal_.load(); }

 private:
  enum class Decision { None, Save, Collect, Abort };
  class Worker;

  void decide(Decision decision, SaveTarget where, std::size_t cap);
  void wake();
  void run();

  TransferRequest request_;
  Listener listener_;

  std::mutex mutex_;
  std::condition_variable decided_;
  Decision decision_ = Decision::None;
  SaveTarget saveTarget_;
  std::size_t collectCap_ = 0;
  std::atomic<bool> cancelled_{false};
  CURLM* multi_ = nullptr;  // the worker's handle while it runs, to wake it

  std::atomic<TransferState> state_{TransferState::Running};
  ResponseHead head_;
  Text error_;
  CURLcode curlCode_ = CURLE_OK;
  Bytes body_;
  std::atomic<std::uint64_t> bytesDone_{0};
  std::atomic<std::int64_t> bytesTotal_{-1};

  std::thread thread_;
};

}  // namespace vantrel
