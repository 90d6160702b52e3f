/*
 * Runs one HTTP download on a thread of its own: the constructor starts a Worker that drives a
 * single libcurl easy handle through a multi handle, polling at most 100 ms at a time. The first
 * body bytes pause the transfer so the head can be captured and the listener told HeadReady; the
 * owner then calls saveTo, collect or abort, and only the first call counts. Until it does, up to
 * kEarlyStartBytes of body wait in memory and are handed on once it has chosen. mutex_ guards the
 * decision and multi_, and decide and cancel wake both the condition variable and curl_multi_poll.
 * At the end the worker sets result_ and the final state, notifies ended_ and tells the listener
 * Finished.
 */
#include "download/file_transfer.h"

#include <chrono>
#include <string>

#include "download/transfer_failure.h"
#include "net/curl_handles.h"
#include "net/curl_setup.h"
#include "net/url_encoding.h"

namespace vantrel {
namespace {

using Clock = std::chrono::steady_clock;

// How often the worker looks at cancel requests and the stall clock while curl waits.
constexpr std::chrono::milliseconds kPollInterval{100};
// libcurl's receive buffer: large pieces keep the per-byte cost of a big file low.
constexpr long kReceiveBufferSize = 512 * 1024;

// find gives npos when there is no '#', and substr(0, npos) keeps the whole URL.
Text WithoutFragment(const Text& url) {
  return url.substr(0, url.find('#'));
}

// A connection was made and what came back had no status line.
bool AnsweredWithoutHttp(CURL* easy) {
  // A status of 0 means no status line was read; a non-empty primary address means a connection
  // was made.
  long status = 0;
  const char* address = nullptr;
  return curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status == 0 &&
         curl_easy_getinfo(easy, CURLINFO_PRIMARY_IP, &address) == CURLE_OK && address && *address;
}

}  // namespace

// The state of one run of the transfer, shared with libcurl's callbacks.
class FileTransfer::Worker {
 public:
  explicit Worker(FileTransfer& owner) : owner_(owner) {}

  void run();

 private:
  // Early: the head is in and the owner has not decided; the body goes to memory.
  enum class Phase { AwaitingHead, Early, Saving, Collecting };

  // libcurl's callbacks; `self` is the Worker set as HEADERDATA and WRITEDATA. Returning anything
  // but the length given makes libcurl end the transfer with a write error.
  static std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* self);
  static std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* self);
  std::size_t take(const char* data, std::size_t length);

  bool configure(CURL* easy, curl_slist* headers);
  void captureHead(CURL* easy);
  bool decisionMade() const;
  // Waits for the owner's decision and acts on it; false when the transfer is to end.
  bool applyDecision();
  bool startSaving();
  bool startCollecting();
  bool stalled() const;
  void finish(CURLcode code, const char* curlError);
  void fail(DownloadResult result);

  FileTransfer& owner_;
  HeaderLines headers_;
  bool headCaptured_ = false;
  bool pausedForHead_ = false;
  bool pausedEarly_ = false;
  bool anyResponse_ = false;
  Phase phase_ = Phase::AwaitingHead;
  Bytes early_;
  // Copied from the owner under the mutex in applyDecision; the callbacks read these copies, never
  // the owner's fields.
  BodySink* sink_ = nullptr;
  bool sinkFailed_ = false;
  std::size_t cap_ = 0;
  bool capReached_ = false;
  bool cancelled_ = false;
  std::optional<DownloadResult> failure_;
  Clock::time_point lastActivity_ = Clock::now();
};

// Every header byte counts as activity and as a response, so stalled() stops adding
// connectTimeout.
std::size_t FileTransfer::Worker::OnHeader(char* data, std::size_t size, std::size_t count, void* self) {
  auto& worker = *static_cast<Worker*>(self);
  worker.lastActivity_ = Clock::now();
  worker.anyResponse_ = true;
  worker.headers_.add(std::string_view(data, size * count));
  return size * count;
}

std::size_t FileTransfer::Worker::OnBody(char* data, std::size_t size, std::size_t count, void* self) {
  auto& worker = *static_cast<Worker*>(self);
  worker.lastActivity_ = Clock::now();
  return worker.take(data, size * count);
}

// The return value is what libcurl takes as consumed. In Early a piece that would carry early_
// past kEarlyStartBytes is refused whole, not split. In Collecting, with cap 1000, 900 held and a
// piece of 300, room is 100: 100 bytes go in, body reaches 1000, and returning 0 ends the transfer
// with capReached_ set. body never exceeds cap_, so room never wraps.
std::size_t FileTransfer::Worker::take(const char* data, std::size_t length) {
  switch (phase_) {
    case Phase::AwaitingHead:
      // The bytes come again once the head is read and the transfer goes on.
      pausedForHead_ = true;
      return CURL_WRITEFUNC_PAUSE;
    case Phase::Early:
      if (early_.size() + length > kEarlyStartBytes) {
        // Enough ahead: the bytes come again once the owner has decided.
        pausedEarly_ = true;
        return CURL_WRITEFUNC_PAUSE;
      }
      early_.append(data, length);
      break;
    case Phase::Saving:
      if (!sink_->write(data, length)) {
        sinkFailed_ = true;
        return 0;
      }
      break;
    case Phase::Collecting: {
      Bytes& body = owner_.body_;
      const std::size_t room = cap_ - body.size();
      body.append(data, std::min(room, length));
      owner_.bytesReceived_ = body.size();
      if (length > room) {
        capReached_ = true;
        return 0;
      }
      return length;
    }
  }
  owner_.bytesReceived_ += length;
  return length;
}

// resumeFrom 5000 asks for the range "5000-"; no range is set for 0. The fragment is cut off
// before the target is encoded.
bool FileTransfer::Worker::configure(CURL* easy, curl_slist* headers) {
  const TransferRequest& request = owner_.request_;
  const Text url = EncodeRequestTarget(WithoutFragment(request.url));
  const std::string range = std::to_string(request.resumeFrom) + "-";
  return SetUpEasyHandle(easy, request.options) &&
         curl_easy_setopt(easy, CURLOPT_URL, url.c_str()) == CURLE_OK &&
         curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers) == CURLE_OK &&
         curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kReceiveBufferSize) == CURLE_OK &&
         curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Worker::OnHeader) == CURLE_OK &&
         curl_easy_setopt(easy, CURLOPT_HEADERDATA, this) == CURLE_OK &&
         curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Worker::OnBody) == CURLE_OK &&
         curl_easy_setopt(easy, CURLOPT_WRITEDATA, this) == CURLE_OK &&
         (request.resumeFrom == 0 || curl_easy_setopt(easy, CURLOPT_RANGE, range.c_str()) == CURLE_OK);
}

// The getinfo results are not checked: status stays as it was on a failure, and contentLength is
// left alone when libcurl does not know it (-1). The listener is called on the worker thread.
void FileTransfer::Worker::captureHead(CURL* easy) {
  ResponseHead& head = owner_.head_;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &head.status);
  const char* finalUrl = nullptr;
  curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &finalUrl);
  head.finalUrl = finalUrl ? finalUrl : "";
  headers_.fill(head);
  curl_off_t length = -1;
  curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  if (length >= 0) head.contentLength = static_cast<std::uint64_t>(length);
  headCaptured_ = true;
  owner_.state_ = TransferState::HeadReady;
  if (owner_.listener_) owner_.listener_(TransferEvent::HeadReady);
}

bool FileTransfer::Worker::decisionMade() const {
  std::lock_guard lock(owner_.mutex_);
  return owner_.decision_ != Decision::None || owner_.cancelled_;
}

// After decisionMade() this does not wait; at the end of run() it may block until the owner
// decides or cancels. lastActivity_ restarts so the owner's time is not counted as a stall, and
// early_ is freed whatever was decided.
bool FileTransfer::Worker::applyDecision() {
  Decision decision = Decision::None;
  {
    std::unique_lock lock(owner_.mutex_);
    owner_.decided_.wait(lock, [this] { return owner_.decision_ != Decision::None || owner_.cancelled_; });
    decision = owner_.decision_;
    sink_ = owner_.sink_;
    cap_ = owner_.collectCap_;
  }
  owner_.state_ = TransferState::Running;
  lastActivity_ = Clock::now();
  bool goOn = false;
  if (owner_.cancelled_ || decision == Decision::Abort) {
    cancelled_ = true;
  } else {
    goOn = decision == Decision::Collect ? startCollecting() : startSaving();
  }
  early_ = Bytes();
  return goOn;
}

// Any status outside 200-299, 404 or 416 for example, fails before the sink is given anything.
// Early bytes reach the sink before the transfer is resumed, so they keep their place ahead of the
// rest.
bool FileTransfer::Worker::startSaving() {
  const ResponseHead& head = owner_.head_;
  if (head.status < 200 || head.status > 299) {
    fail(StatusFailure(head.status));
    return false;
  }
  if (auto refused = sink_->begin(head)) {
    fail(std::move(*refused));
    return false;
  }
  phase_ = Phase::Saving;
  if (!early_.empty() && !sink_->write(early_.data(), early_.size())) {
    fail(sink_->writeError());
    return false;
  }
  return true;
}

// No status check: any body is collected. With cap 100 and 150 early bytes, body holds the first
// 100 and the transfer ends; with exactly 100 it goes on, and the next byte reaches the cap in
// take().
bool FileTransfer::Worker::startCollecting() {
  phase_ = Phase::Collecting;
  Bytes& body = owner_.body_;
  body = early_.substr(0, cap_);
  owner_.bytesReceived_ = body.size();
  // Enough of it is in: the transfer ends here, as it does when the cap is reached later.
  capReached_ = early_.size() > cap_;
  return !capReached_;
}

// With a connectTimeout of 10 s and a stallTimeout of 30 s, the limit is 40 s before the first
// header byte and 30 s after it.
bool FileTransfer::Worker::stalled() const {
  // The owner's time to decide is not the server's: the clock starts again at the decision.
  if (phase_ == Phase::Early) return false;
  const auto& options = owner_.request_.options;
  const auto limit = anyResponse_ ? options.stallTimeout : options.connectTimeout + options.stallTimeout;
  return Clock::now() - lastActivity_ > limit;
}

// The first failure wins; later ones are dropped.
void FileTransfer::Worker::fail(DownloadResult result) {
  if (!failure_) failure_ = std::move(result);
}

void FileTransfer::Worker::run() {
  const CurlEasy easy(curl_easy_init());
  const CurlMulti multi(curl_multi_init());
  CurlList headers;
  const TransferRequest& request = owner_.request_;
  // If-Range goes only with a resume; a server whose validator no longer matches sends the whole
  // body with 200 in place of 206.
  const bool withValidator = request.resumeFrom > 0 && !request.ifRange.empty();
  char curlError[CURL_ERROR_SIZE] = "";
  if (!easy || !multi || !Append(headers, "Accept: */*") ||
      (withValidator && !Append(headers, ("If-Range: " + request.ifRange).c_str())) ||
      !configure(easy.get(), headers.get()) ||
      curl_easy_setopt(easy.get(), CURLOPT_ERRORBUFFER, curlError) != CURLE_OK ||
      curl_multi_add_handle(multi.get(), easy.get()) != CURLM_OK) {
    // Any setup step failing ends the run at once, with no curl result to report.
    fail({DownloadCode::SetupFailed, ""});
    finish(CURLE_OK, "");
    return;
  }
  {
    std::lock_guard lock(owner_.mutex_);
    // Published so wake() can interrupt curl_multi_poll; cleared below before the multi handle is
    // destroyed, so wake() never touches a freed handle.
    owner_.multi_ = multi.get();
  }
  CURLcode result = CURLE_OK;
  while (true) {
    if (owner_.cancelled_) {
      cancelled_ = true;
      break;
    }
    int running = 0;
    if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
      fail({DownloadCode::SetupFailed, "curl_multi_perform"});
      break;
    }
    // The owner may have decided already, in the HeadReady listener for instance, and it is then
    // applied at once; otherwise the body is gathered as Early. Resuming makes libcurl hand over
    // the paused bytes again.
    if (pausedForHead_) {
      pausedForHead_ = false;
      captureHead(easy.get());
      if (decisionMade()) {
        if (!applyDecision()) break;
      } else {
        phase_ = Phase::Early;
      }
      curl_easy_pause(easy.get(), CURLPAUSE_CONT);
      continue;
    }
    if (phase_ == Phase::Early && decisionMade()) {
      if (!applyDecision()) break;
      // Resumed only when take() had paused; otherwise the transfer was never held.
      if (pausedEarly_) {
        pausedEarly_ = false;
        curl_easy_pause(easy.get(), CURLPAUSE_CONT);
      }
      continue;
    }
    if (running == 0) {
      int queued = 0;
      while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued)) {
        if (message->msg == CURLMSG_DONE) result = message->data.result;
      }
      // An empty body never paused the transfer: its head is read here.
      if (result == CURLE_OK && !headCaptured_) captureHead(easy.get());
      // A body that ended (whole or broken off) before the decision still waits for it.
      if (headCaptured_ && (phase_ == Phase::AwaitingHead || phase_ == Phase::Early)) applyDecision();
      break;
    }
    if (stalled()) {
      fail({DownloadCode::Stalled, std::to_string(owner_.bytesReceived_.load())});
      break;
    }
    // Returns sooner on socket activity or curl_multi_wakeup, so cancel and decide take effect
    // before the interval ends.
    curl_multi_poll(multi.get(), nullptr, 0, static_cast<int>(kPollInterval.count()), nullptr);
  }
  {
    std::lock_guard lock(owner_.mutex_);
    owner_.multi_ = nullptr;
  }
  // libcurl names a server that answered with bytes that are no HTTP as it names a
  // redirect off http and https; the first is a broken line, worth another try.
  if (result == CURLE_UNSUPPORTED_PROTOCOL && AnsweredWithoutHttp(easy.get())) result = CURLE_WEIRD_SERVER_REPLY;
  // Removed before finish(); both handles are freed only when run() returns.
  curl_multi_remove_handle(multi.get(), easy.get());
  finish(result, curlError);
}

// Order of reasons: cancel, an earlier failure, the sink's write failure, libcurl's error (ignored
// when the cap was reached, since that abort was ours), and last the sink's own check of a saved
// body. result_ is written before the state, which is set under the mutex, so a waiter that sees
// the final state reads the result.
void FileTransfer::Worker::finish(CURLcode code, const char* curlError) {
  if (!cancelled_ && !failure_) {
    if (sinkFailed_) {
      fail(sink_->writeError());
    } else if (code != CURLE_OK && !capReached_) {
      fail(CurlFailure(code, *curlError ? curlError : curl_easy_strerror(code)));
    } else if (phase_ == Phase::Saving) {
      if (auto incomplete = sink_->end()) fail(std::move(*incomplete));
    }
  }
  owner_.result_ = cancelled_ ? DownloadResult{DownloadCode::Cancelled, ""} : failure_.value_or(DownloadResult{});
  {
    std::lock_guard lock(owner_.mutex_);
    owner_.state_ = cancelled_  ? TransferState::Cancelled
                    : failure_ ? TransferState::Failed
                               : TransferState::Succeeded;
  }
  owner_.ended_.notify_all();
  if (owner_.listener_) owner_.listener_(TransferEvent::Finished);
}

// The thread starts in the body, once every member is initialised.
FileTransfer::FileTransfer(TransferRequest request, Listener listener)
    : request_(std::move(request)), listener_(std::move(listener)) {
  thread_ = std::thread([this] { Worker(*this).run(); });
}

// Cancels first so the join below does not wait for the server.
FileTransfer::~FileTransfer() {
  cancel();
  wait();
}

bool FileTransfer::finished() const {
  const TransferState state = state_.load();
  return state == TransferState::Succeeded || state == TransferState::Failed || state == TransferState::Cancelled;
}

// Only the first decision counts: a saveTo after abort returns without waking anything.
void FileTransfer::decide(Decision decision, BodySink* sink, std::size_t cap) {
  {
    std::lock_guard lock(mutex_);
    if (decision_ != Decision::None) return;
    decision_ = decision;
    sink_ = sink;
    collectCap_ = cap;
  }
  wake();
}

void FileTransfer::saveTo(BodySink* sink) {
  decide(Decision::Save, sink, 0);
}

// With cap 0 any body byte ends the transfer.
void FileTransfer::collect(std::size_t cap) {
  decide(Decision::Collect, nullptr, cap);
}

void FileTransfer::abort() {
  decide(Decision::Abort, nullptr, 0);
}

// The flag is set before wake() takes the mutex and notifies, so a worker about to wait on
// decided_ sees it.
void FileTransfer::cancel() {
  cancelled_ = true;
  wake();
}

void FileTransfer::wake() {
  std::lock_guard lock(mutex_);
  decided_.notify_all();
  // multi_ is null outside the loop of run(); a cancel then is seen at the top of the loop.
  if (multi_) curl_multi_wakeup(multi_);
}

// True when the transfer reached a final state within `timeout`.
bool FileTransfer::waitFinished(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return ended_.wait_for(lock, timeout, [this] { return finished(); });
}

void FileTransfer::wait() {
  if (thread_.joinable()) thread_.join();
}

}  // namespace vantrel
