/*
 * Runs one HTTP GET on its own thread through a libcurl multi handle, polling every 100 ms for
 * cancellation, the owner's decision and stalls. The header callback keeps the latest response's
 * headers. The body callback first pauses the transfer so the head can be captured and reported.
 * After that it routes bytes by phase: to an anonymous temporary spool until the owner decides,
 * then to the partial file or to a capped in-memory body. The owner's saveTo, collect, abort and
 * cancel set shared state under the mutex and wake the worker through the condition variable and
 * curl_multi_wakeup. finish turns libcurl's result and the worker's own failures into the final
 * state and renames a complete file into place.
 */
#include "net/file_transfer.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "net/cookie_store.h"
#include "net/curl_handles.h"
#include "net/tls.h"
#include "net/url_encoding.h"
#include "text/ascii.h"

namespace vantrel {
namespace {

using Clock = std::chrono::steady_clock;

// How often the worker looks at cancel requests and the stall clock while curl waits.
constexpr std::chrono::milliseconds kPollInterval{100};
// Large enough that copying what arrived before the decision costs next to nothing.
constexpr std::size_t kCopyBufferSize = 1 << 20;

// Deleter for the unique_ptr below, so a spool or partial file is closed whenever the worker
// resets or drops it.
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// The first byte position of a Content-Range value "bytes first-last/total".
std::optional<std::uint64_t> RangeStart(std::string_view contentRange) {
  contentRange = TrimAsciiSpace(contentRange);
  if (LowerAscii(contentRange.substr(0, 6)) != "bytes ") return std::nullopt;
  contentRange.remove_prefix(6);
  std::uint64_t start = 0;
  std::size_t digits = 0;
  while (digits < contentRange.size() && contentRange[digits] >= '0' && contentRange[digits] <= '9') {
    start = start * 10 + static_cast<std::uint64_t>(contentRange[digits] - '0');
    ++digits;
  }
  // At least one digit must come, followed by '-'. A value made only of digits runs to its end and
  // is refused.
  if (digits == 0 || digits >= contentRange.size() || contentRange[digits] != '-') return std::nullopt;
  return start;
}

Text WithoutFragment(const Text& url) {
  // With no '#', find gives npos and substr keeps the whole URL.
  return url.substr(0, url.find('#'));
}

std::string SystemError(const std::string& what, int error) {
  // Puts the errno message after the given context, as "context: message".
  return what + ": " + std::generic_category().message(error);
}

}  // namespace

// The state of one run of the transfer, shared with libcurl's callbacks.
class FileTransfer::Worker {
 public:
  explicit Worker(FileTransfer& owner) : owner_(owner) {}

  // Always ends in finish, which sets the final state and tells the listener.
  void run();

 private:
  // Spooling: the head is in, the body goes to the temporary file until the decision.
  enum class Phase { AwaitingHead, Spooling, Saving, Collecting };

  // Both callbacks get `this` through HEADERDATA and WRITEDATA. Returning anything other than
  // size*count (or the pause value) makes libcurl end the transfer with CURLE_WRITE_ERROR.
  static std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* self);
  static std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* self);

  bool configure(CURL* easy, curl_slist* headers);
  void captureHead(CURL* easy);
  // With the head in: acts on a decision already given, else spools the body until it
  // comes (or, without a temporary file, waits for it). False when the transfer is to end.
  bool awaitDecision();
  bool decisionMade() const;
  // Waits for the owner's decision and acts on it; false when the transfer is to end.
  bool applyDecision();
  bool startCollecting();
  bool startFile();
  bool copySpool();
  bool stalled() const;
  void finish(CURLcode code, const char* curlError);
  void fail(std::string error);
  std::optional<std::string> header(std::string_view lowerName) const;

  FileTransfer& owner_;
  std::vector<std::pair<std::string, std::string>> headers_;  // of the latest response
  bool headCaptured_ = false;
  // Set inside OnBody. run sees it after curl_multi_perform returns and captures the head there,
  // outside libcurl's callback.
  bool pausedForHead_ = false;
  // False until the first header line; until then the stall limit also allows the connect timeout.
  bool anyResponse_ = false;
  Phase phase_ = Phase::AwaitingHead;
  Decision decision_ = Decision::None;
  SaveTarget target_;
  std::size_t cap_ = 0;
  // Marks a transfer ended on purpose at the cap, so finish does not report libcurl's resulting
  // error as a failure.
  bool capReached_ = false;
  bool cancelled_ = false;
  File spool_;
  // Bytes in the spool; after the decision they are copied on, read into memory, or dropped.
  std::uint64_t spooled_ = 0;
  File file_;
  // Why a body callback refused bytes; finish uses it only when libcurl reports CURLE_WRITE_ERROR.
  std::string writeError_;
  std::string failure_;
  Clock::time_point lastActivity_ = Clock::now();
};

// OnHeader stored the names lower-cased, so callers pass a lower-case name. Of duplicate headers,
// the first wins.
std::optional<std::string> FileTransfer::Worker::header(std::string_view lowerName) const {
  for (const auto& [name, value] : headers_) {
    if (name == lowerName) return value;
  }
  return std::nullopt;
}

std::size_t FileTransfer::Worker::OnHeader(char* data, std::size_t size, std::size_t count, void* self) {
  auto& worker = *static_cast<Worker*>(self);
  const std::string_view line(data, size * count);
  worker.lastActivity_ = Clock::now();
  worker.anyResponse_ = true;
  // Each response starts with a status line, each redirect's included, so headers_ ends up holding
  // only the final response's headers.
  if (line.starts_with("HTTP/")) {
    worker.headers_.clear();
  } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
    // Lines without a colon, such as the blank line ending the head, are skipped. The name is
    // trimmed and lower-cased and the value trimmed, so "Content-Type:  text/html" becomes
    // ("content-type", "text/html").
    worker.headers_.emplace_back(LowerAscii(TrimAsciiSpace(line.substr(0, colon))), std::string(TrimAsciiSpace(line.substr(colon + 1))));
  }
  return size * count;
}

std::size_t FileTransfer::Worker::OnBody(char* data, std::size_t size, std::size_t count, void* self) {
  auto& worker = *static_cast<Worker*>(self);
  const std::size_t length = size * count;
  worker.lastActivity_ = Clock::now();
  switch (worker.phase_) {
    case Phase::AwaitingHead:
      // The bytes come again once the head is read and the transfer goes on.
      worker.pausedForHead_ = true;
      return CURL_WRITEFUNC_PAUSE;
    case Phase::Spooling:
      // A short write returns 0, which makes libcurl end the transfer with a write error.
      if (std::fwrite(data, 1, length, worker.spool_.get()) != length) {
        worker.writeError_ = SystemError("Cannot write the temporary file", errno);
        return 0;
      }
      worker.spooled_ += length;
      // Progress counts spooled bytes too, so it moves while the owner decides.
      worker.owner_.bytesDone_ += length;
      return length;
    case Phase::Saving:
      if (std::fwrite(data, 1, length, worker.file_.get()) != length) {
        worker.writeError_ = SystemError("Cannot write " + worker.target_.partial.string(), errno);
        return 0;
      }
      worker.owner_.bytesDone_ += length;
      return length;
    case Phase::Collecting: {
      Bytes& body = worker.owner_.body_;
      // Keeps only what fits under the cap. E.g. cap 1000, 900 held and 300 arriving: 100 are
      // appended, capReached_ is set, and 0 is returned so libcurl stops.
      const std::size_t room = worker.cap_ - body.size();
      body.append(data, std::min(room, length));
      worker.owner_.bytesDone_ = body.size();
      if (length > room) {
        worker.capReached_ = true;
        return 0;
      }
      return length;
    }
  }
  return 0;
}

bool FileTransfer::Worker::configure(CURL* easy, curl_slist* headers) {
  const TransferRequest& request = owner_.request_;
  // The fragment is cut off before encoding, so it never reaches the request target.
  const Text url = EncodeRequestTarget(WithoutFragment(request.url));
  // E.g. resumeFrom 1000 gives "1000-", every byte from offset 1000 on.
  const std::string range = std::to_string(request.resumeFrom) + "-";
  // The cookie store comes first so that nothing else touches cookies of a private jar.
  AttachCookieStore(easy);
  // The chain stops at the first refused option; false makes run report a set-up failure.
  const bool ok =
      curl_easy_setopt(easy, CURLOPT_URL, url.c_str()) == CURLE_OK &&
      curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
      curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == CURLE_OK &&
      TrustAuthorities(easy, request.options) == CURLE_OK &&
      curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK &&
      curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects) == CURLE_OK &&
      curl_easy_setopt(easy, CURLOPT_USERAGENT, kUserAgent) == CURLE_OK &&
      curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers) == CURLE_OK &&
      curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                       static_cast<long>(request.options.connectTimeout.count())) == CURLE_OK &&
      curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
      curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Worker::OnHeader) == CURLE_OK &&
      curl_easy_setopt(easy, CURLOPT_HEADERDATA, this) == CURLE_OK &&
      curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Worker::OnBody) == CURLE_OK &&
      curl_easy_setopt(easy, CURLOPT_WRITEDATA, this) == CURLE_OK &&
      (request.resumeFrom == 0 || curl_easy_setopt(easy, CURLOPT_RANGE, range.c_str()) == CURLE_OK);
  return ok;
}

void FileTransfer::Worker::captureHead(CURL* easy) {
  ResponseHead& head = owner_.head_;
  // Status and final URL come from libcurl, after redirects.
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &head.status);
  const char* finalUrl = nullptr;
  curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &finalUrl);
  head.finalUrl = finalUrl ? finalUrl : "";
  head.contentType = header("content-type").value_or("");
  head.contentDisposition = header("content-disposition").value_or("");
  head.acceptRanges = header("accept-ranges").value_or("");
  head.contentRange = header("content-range").value_or("");
  curl_off_t length = -1;
  // libcurl reports -1 when the length is unknown, which leaves contentLength empty.
  curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  if (length >= 0) head.contentLength = static_cast<std::uint64_t>(length);
  headCaptured_ = true;
  // The head is filled before the atomic state is stored, so a reader that sees HeadReady finds it
  // complete.
  owner_.state_ = TransferState::HeadReady;
  if (owner_.listener_) owner_.listener_(TransferEvent::HeadReady);
}

bool FileTransfer::Worker::awaitDecision() {
  if (decisionMade()) return applyDecision();
  spool_.reset(std::tmpfile());
  // Without a temporary file, applyDecision blocks the worker, with the transfer still paused,
  // until the owner decides.
  if (!spool_) return applyDecision();
  phase_ = Phase::Spooling;
  return true;
}

bool FileTransfer::Worker::decisionMade() const {
  std::lock_guard lock(owner_.mutex_);
  // A cancel counts as a decision, so a spooling or waiting worker stops.
  return owner_.decision_ != Decision::None || owner_.cancelled_;
}

bool FileTransfer::Worker::applyDecision() {
  {
    std::unique_lock lock(owner_.mutex_);
    // decide and cancel both notify decided_ through wake.
    owner_.decided_.wait(lock, [this] { return owner_.decision_ != Decision::None || owner_.cancelled_; });
    // Copies taken under the lock; the worker reads only its own copies afterwards.
    decision_ = owner_.decision_;
    target_ = owner_.saveTarget_;
    cap_ = owner_.collectCap_;
  }
  owner_.state_ = TransferState::Running;
  lastActivity_ = Clock::now();
  bool goOn = false;
  if (owner_.cancelled_ || decision_ == Decision::Abort) {
    cancelled_ = true;
  } else {
    goOn = decision_ == Decision::Collect ? startCollecting() : startFile();
  }
  // What arrived meanwhile is where it belongs now (or dropped): no second copy on disk.
  spool_.reset();
  return goOn;
}

bool FileTransfer::Worker::startCollecting() {
  // The total is known only when the server sent a length.
  if (owner_.head_.contentLength) owner_.bytesTotal_ = static_cast<std::int64_t>(*owner_.head_.contentLength);
  phase_ = Phase::Collecting;
  if (!spool_) return true;
  Bytes& body = owner_.body_;
  // E.g. 5000 spooled bytes with cap 4096 reads back 4096; capReached_ is then true and the
  // transfer ends.
  body.resize(static_cast<std::size_t>(std::min<std::uint64_t>(spooled_, cap_)));
  // The flush makes buffered spool writes visible to the read from the start.
  if (std::fflush(spool_.get()) != 0 || std::fseek(spool_.get(), 0, SEEK_SET) != 0 ||
      std::fread(body.data(), 1, body.size(), spool_.get()) != body.size()) {
    fail(SystemError("Cannot read the temporary file", errno));
    return false;
  }
  owner_.bytesDone_ = body.size();
  // Enough of it is in: the transfer ends here, as it does when the cap is reached later.
  capReached_ = spooled_ > cap_;
  return !capReached_;
}

bool FileTransfer::Worker::startFile() {
  const ResponseHead& head = owner_.head_;
  // Only a 2xx answer is saved; e.g. a 404 fails before the partial file is opened.
  if (head.status < 200 || head.status > 299) {
    fail("The server answered with HTTP status " + std::to_string(head.status));
    return false;
  }
  const std::uint64_t offset = owner_.request_.resumeFrom;
  bool append = false;
  // Appending needs a resume offset and a 206 whose Content-Range starts exactly there. A 200 to a
  // resumed request rewrites the file from zero.
  if (offset > 0 && head.status == 206) {
    const auto start = RangeStart(head.contentRange);
    if (start != offset) {
      fail("The server resumed at the wrong place (" + head.contentRange + ")");
      return false;
    }
    append = true;
  }
  std::error_code error;
  // Sets the partial file's size to the offset, so the appended bytes land right after the resumed
  // part.
  if (append) std::filesystem::resize_file(target_.partial, offset, error);
  if (error) {
    fail("Cannot resume " + target_.partial.string() + ": " + error.message());
    return false;
  }
  file_.reset(std::fopen(target_.partial.c_str(), append ? "ab" : "wb"));
  if (!file_) {
    fail(SystemError("Cannot open " + target_.partial.string(), errno));
    return false;
  }
  phase_ = Phase::Saving;
  if (spool_ && !copySpool()) return false;
  // E.g. offset 1000, 300 spooled and Content-Length 4000 give 1300 done of 5000.
  const std::uint64_t already = append ? offset : 0;
  owner_.bytesDone_ = already + spooled_;
  if (head.contentLength) owner_.bytesTotal_ = static_cast<std::int64_t>(already + *head.contentLength);
  return true;
}

// Appends the bytes that arrived before the decision to the partial file.
bool FileTransfer::Worker::copySpool() {
  // The flush and rewind let the read see every spooled byte from the first one.
  if (std::fflush(spool_.get()) != 0 || std::fseek(spool_.get(), 0, SEEK_SET) != 0) {
    fail(SystemError("Cannot read the temporary file", errno));
    return false;
  }
  std::vector<char> buffer(kCopyBufferSize);
  // Copies exactly spooled_ bytes in chunks of at most 1 MiB; a short read or write fails the
  // save.
  for (std::uint64_t left = spooled_; left > 0;) {
    const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
    if (std::fread(buffer.data(), 1, wanted, spool_.get()) != wanted) {
      fail(SystemError("Cannot read the temporary file", errno));
      return false;
    }
    if (std::fwrite(buffer.data(), 1, wanted, file_.get()) != wanted) {
      fail(SystemError("Cannot write " + target_.partial.string(), errno));
      return false;
    }
    left -= wanted;
  }
  return true;
}

bool FileTransfer::Worker::stalled() const {
  // The owner's time to decide is not the server's: the clock starts again at the decision.
  if (phase_ == Phase::Spooling) return false;
  const auto& options = owner_.request_.options;
  // E.g. connect 10 s and stall 30 s allow 40 s of silence before any response, and 30 s after it.
  const auto limit = anyResponse_ ? options.stallTimeout : options.connectTimeout + options.stallTimeout;
  return Clock::now() - lastActivity_ > limit;
}

void FileTransfer::Worker::fail(std::string error) {
  // Only the earliest failure is kept.
  if (failure_.empty()) failure_ = std::move(error);
}

void FileTransfer::Worker::run() {
  const CurlEasy easy(curl_easy_init());
  const CurlMulti multi(curl_multi_init());
  const CurlList headers(curl_slist_append(nullptr, "Accept: */*"));
  char curlError[CURL_ERROR_SIZE] = "";
  // A set-up failure still goes through finish, so the state becomes Failed and the listener hears
  // Finished.
  if (!easy || !multi || !headers || !configure(easy.get(), headers.get()) ||
      curl_easy_setopt(easy.get(), CURLOPT_ERRORBUFFER, curlError) != CURLE_OK ||
      curl_multi_add_handle(multi.get(), easy.get()) != CURLM_OK) {
    fail("The transfer could not be set up");
    finish(CURLE_OK, "");
    return;
  }
  {
    // Published under the mutex so that wake can interrupt the poll. It is cleared again before
    // the handle is removed and freed.
    std::lock_guard lock(owner_.mutex_);
    owner_.multi_ = multi.get();
  }
  CURLcode result = CURLE_OK;
  while (true) {
    // Seen at latest one poll interval after cancel, sooner when wake interrupts the poll.
    if (owner_.cancelled_) {
      cancelled_ = true;
      break;
    }
    int running = 0;
    if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
      fail("The transfer broke down");
      break;
    }
    if (pausedForHead_) {
      pausedForHead_ = false;
      captureHead(easy.get());
      if (!awaitDecision()) break;
      // The paused bytes are delivered again into the phase now set.
      curl_easy_pause(easy.get(), CURLPAUSE_CONT);
      continue;
    }
    // A decision made while spooling is acted on between perform calls.
    if (phase_ == Phase::Spooling && decisionMade() && !applyDecision()) break;
    if (running == 0) {
      int queued = 0;
      // Once nothing runs, the final result is read from libcurl's message queue.
      while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued)) {
        if (message->msg == CURLMSG_DONE) result = message->data.result;
      }
      // An empty body never paused the transfer: its head is read here.
      if (result == CURLE_OK && !headCaptured_) captureHead(easy.get());
      // A body that ended (whole or broken off) before the decision still waits for it.
      if (headCaptured_ && (phase_ == Phase::AwaitingHead || phase_ == Phase::Spooling)) applyDecision();
      break;
    }
    if (stalled()) {
      const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(owner_.request_.options.stallTimeout);
      fail("No data arrived for " + std::to_string(seconds.count()) + " s; the transfer stalled after " +
           std::to_string(owner_.bytesDone_.load()) + " bytes");
      break;
    }
    // Waits at most 100 ms for socket activity; curl_multi_wakeup from wake cuts the wait short.
    curl_multi_poll(multi.get(), nullptr, 0, static_cast<int>(kPollInterval.count()), nullptr);
  }
  {
    std::lock_guard lock(owner_.mutex_);
    owner_.multi_ = nullptr;
  }
  curl_multi_remove_handle(multi.get(), easy.get());
  finish(result, curlError);
}

void FileTransfer::Worker::finish(CURLcode code, const char* curlError) {
  const bool saving = phase_ == Phase::Saving;
  if (!cancelled_ && failure_.empty()) {
    // Order matters. A write error the worker caused gets its own message, a reached cap is no
    // failure, and only a clean libcurl result is checked for a short body.
    if (code == CURLE_WRITE_ERROR && !writeError_.empty()) {
      fail(writeError_);
    } else if (code != CURLE_OK && !capReached_) {
      owner_.curlCode_ = code;
      const std::string detail = *curlError ? curlError : curl_easy_strerror(code);
      fail(headCaptured_ ? "The transfer broke off after " + std::to_string(owner_.bytesDone_.load()) +
                               " bytes: " + detail
                         : detail);
    } else if (saving && owner_.bytesTotal_ >= 0 &&
               owner_.bytesDone_ != static_cast<std::uint64_t>(owner_.bytesTotal_.load())) {
      fail("The transfer ended after " + std::to_string(owner_.bytesDone_.load()) + " of " +
           std::to_string(owner_.bytesTotal_.load()) + " bytes");
    }
  }
  if (saving) {
    // The file is closed before the rename. Buffered bytes are written at close, so a failing
    // close fails the transfer.
    if (std::fclose(file_.release()) != 0) fail(SystemError("Cannot write " + target_.partial.string(), errno));
    std::error_code error;
    // Only a complete save that was not cancelled replaces target; otherwise partial stays.
    if (!cancelled_ && failure_.empty()) std::filesystem::rename(target_.partial, target_.target, error);
    if (error) fail("Cannot rename " + target_.partial.string() + ": " + error.message());
  }
  // The error is set before the atomic state, so readers who see the final state find it.
  owner_.error_ = failure_;
  owner_.state_ = cancelled_        ? TransferState::Cancelled
                  : failure_.empty() ? TransferState::Succeeded
                                     : TransferState::Failed;
  if (owner_.listener_) owner_.listener_(TransferEvent::Finished);
}

FileTransfer::FileTransfer(TransferRequest request, Listener listener)
    : request_(std::move(request)), listener_(std::move(listener)) {
  // The thread is assigned in the body, so it starts only after every member is constructed.
  thread_ = std::thread([this] { run(); });
}

FileTransfer::~FileTransfer() {
  // Cancel, then join, so the worker never outlives the members it uses.
  cancel();
  wait();
}

void FileTransfer::run() {
  Worker(*this).run();
}

void FileTransfer::decide(Decision decision, SaveTarget where, std::size_t cap) {
  {
    std::lock_guard lock(mutex_);
    // Only the first decision is stored; e.g. abort after saveTo does nothing, though cancel still
    // ends the transfer.
    if (decision_ != Decision::None) return;
    decision_ = decision;
    saveTarget_ = std::move(where);
    collectCap_ = cap;
  }
  // wake takes the mutex itself, so it is called after the scope releases it.
  wake();
}

void FileTransfer::saveTo(SaveTarget where) {
  decide(Decision::Save, std::move(where), 0);
}

void FileTransfer::collect(std::size_t cap) {
  decide(Decision::Collect, {}, cap);
}

void FileTransfer::abort() {
  decide(Decision::Abort, {}, 0);
}

void FileTransfer::cancel() {
  // The atomic flag is set without the lock; wake then notifies under the mutex, so a worker
  // waiting in applyDecision checks its predicate again.
  cancelled_ = true;
  wake();
}

void FileTransfer::wake() {
  std::lock_guard lock(mutex_);
  decided_.notify_all();
  // The mutex keeps the worker from clearing multi_ between this check and the wakeup.
  if (multi_) curl_multi_wakeup(multi_);
}

void FileTransfer::wait() {
  // The joinable check lets wait run twice, e.g. an explicit wait followed by the destructor.
  if (thread_.joinable()) thread_.join();
}

}  // namespace vantrel
