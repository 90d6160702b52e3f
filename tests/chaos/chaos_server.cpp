/*
 * Serves one file over loopback HTTP for the chaos campaign, spoiling each answer as a planner
 * decides. The acceptor thread starts one thread per connection; each reads a request, logs it
 * under the next index, gets that index's Plan, builds the correct answer for the current file
 * version and then changes it according to the fault, and delivers it with cuts, stalls, resets,
 * trickles or trailing junk. `mutex_` guards the log, the current version and the event counter,
 * which orders accepts and closes across connections. The destructor raises `stopping_` so every
 * wait ends, then joins all threads.
 */
#include "tests/chaos/chaos_server.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string_view>

#include "tests/download/file_server.h"
#include "tests/support/raw_http_server.h"

namespace vantrel::testing {
namespace {

using namespace std::chrono_literals;

// A trickle: this many pieces of this size with this pause, well inside any stall time.
constexpr int kTricklePieces = 12;
// The first 12 pieces are 512 bytes each, 6 KB in all, with a 25 ms gap after each while bytes
// remain, about 0.3 s in total; later pieces use the configured piece size.
constexpr std::size_t kTricklePiece = 512;
constexpr auto kTricklePause = 25ms;
// The longest a stalled or closing connection waits for the client to hang up.
constexpr auto kLongestHold = 20s;

// Lets literals and views go to the byte-count SendAll; false once the peer is gone, which stops
// further sending.
bool SendAll(const LoopbackSocket& client, std::string_view data) {
  return testing::SendAll(client, data.data(), data.size());
}

// A deterministic 64-bit scramble: the same noise gives the same junk when a seed is replayed.
std::uint64_t Mix(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15ULL;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
  return x ^ (x >> 31);
}

// Bytes that are no HTTP answer: never starting with "HTTP", some of them binary.
std::string Junk(std::uint64_t noise, std::size_t size) {
  // The fixed prefix keeps the first bytes off "HTTP"; a requested size below its 9 characters
  // returns the prefix alone, so Junk(n, 1) is 9 bytes.
  std::string junk = "<garbage>";
  for (std::size_t i = junk.size(); i < size; ++i) junk += static_cast<char>(Mix(noise + i) & 0xFF);
  return junk;
}

// Only the reason phrase depends on this; any other code gets a placeholder phrase.
const char* Reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 408: return "Request Timeout";
    case 416: return "Range Not Satisfiable";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Whatever";
  }
}

// Turns a fraction into a byte offset, clamped to `size`: 0.5 of 1000 is 500, 0.999 of 10 floors
// to 9, and 1 or more gives `size`.
std::size_t Part(double at, std::size_t size) {
  return std::min(size, static_cast<std::size_t>(std::floor(at * static_cast<double>(size))));
}

}  // namespace

const char* NameOf(Fault fault) {
  switch (fault) {
    case Fault::None: return "none";
    case Fault::RangeIgnored: return "range-ignored";
    case Fault::Trickle: return "trickle";
    case Fault::ExtraBytes: return "extra-bytes";
    case Fault::Chunked: return "chunked";
    case Fault::Reset: return "reset";
    case Fault::Status500: return "500";
    case Fault::Status503: return "503";
    case Fault::Status429: return "429";
    case Fault::Status408: return "408";
    case Fault::NotHttp: return "not-http";
    case Fault::StallBeforeHead: return "stall-before-head";
    case Fault::StallInBody: return "stall-in-body";
    case Fault::ChunkedCut: return "chunked-cut";
    case Fault::ChangeMidway: return "change-midway";
    case Fault::RangeLie: return "range-lie";
    case Fault::TotalLie: return "total-lie";
    case Fault::ChangedIgnoringIfRange: return "changed-ignoring-if-range";
    case Fault::UnannouncedExtra: return "unannounced-extra";
  }
  return "?";
}

// A planned answer: `junk` replaces the head entirely, `body` views file bytes of the chosen
// version, `after` follows an uncut body, and the cut, ending and flag fields tell `deliver` how
// to spoil the sending.
struct ChaosServer::Answer {
  enum class Ending { Close, Reset, Stall };

  int status = 0;
  int version = 0;
  std::vector<std::string> headers;
  std::string junk;  // sent instead of a head
  std::uint64_t bodyStart = 0;
  std::string_view body;  // file bytes
  bool contentLength = true;
  bool chunked = false;
  std::string after;  // sent after a body that was not cut
  std::optional<std::size_t> headCut;
  std::optional<std::size_t> bodyCut;
  Ending ending = Ending::Close;
  bool stallBeforeHead = false;
  bool trickle = false;
  bool replaceAtCut = false;
  bool failed = false;
  bool lied = false;

  // Content-Length is taken from the body actually sent and left out for chunked bodies or when
  // disabled; Connection: close means the answer ends with the connection.
  std::string head() const {
    if (!junk.empty()) return junk;
    std::string text = "HTTP/1.1 " + std::to_string(status) + " " + Reason(status) + "\r\n";
    for (const std::string& header : headers) text += header + "\r\n";
    if (chunked) {
      text += "Transfer-Encoding: chunked\r\n";
    } else if (contentLength) {
      text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    }
    return text + "Connection: close\r\n\r\n";
  }
};

std::string ChaosServer::EtagOf(int version) {
  // Version 2 gives "v2" with its quotes, compared verbatim with If-Range.
  return "\"v" + std::to_string(version) + "\"";
}

ChaosServer::ChaosServer(std::vector<std::string> versions, Planner planner, ChaosServerOptions options)
    : versions_(std::move(versions)),
      planner_(std::move(planner)),
      options_(std::move(options)),
      listener_(ListenOnLoopback(port_)) {
  // The acceptor starts last, after every member it uses is set up.
  acceptor_ = std::thread([this] { acceptLoop(); });
}

ChaosServer::~ChaosServer() {
  // The acceptor is joined first, so `connections_`, which only the acceptor thread grows, no
  // longer changes while its threads are joined.
  stopping_.Raise();  // wakes every waiting thread at once
  acceptor_.join();
  for (std::thread& connection : connections_) connection.join();
}

std::string ChaosServer::url() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/file.bin";
}

std::vector<Served> ChaosServer::log() const {
  // A copy under the lock: connection threads keep writing entries.
  std::lock_guard lock(mutex_);
  return log_;
}

// nullopt for an ETag that names no version.
std::optional<int> ChaosServer::versionOf(const std::string& etag) const {
  for (int version = 0; version < versionCount(); ++version) {
    if (EtagOf(version) == etag) return version;
  }
  return std::nullopt;
}

void ChaosServer::acceptLoop() {
  // No timeout: the loop ends only when `stopping_` wakes the wait.
  while (WaitReadable(listener_, stopping_, std::chrono::milliseconds(-1))) {
    LoopbackSocket client = Accept(listener_);
    if (!client.valid()) continue;
    std::uint64_t acceptedAt = 0;
    {
      std::lock_guard lock(mutex_);
      // Accepts share one counter with closes, so the order of requests across connections can be
      // read from the log.
      acceptedAt = ++events_;
    }
    connections_.emplace_back(
        [this, client = std::move(client), acceptedAt]() mutable { serve(std::move(client), acceptedAt); });
  }
}

void ChaosServer::replaceFile() {
  std::lock_guard lock(mutex_);
  // Stops at the last version: later replacements keep serving it, and with one version the file
  // never changes.
  if (current_ + 1 < versionCount()) ++current_;
}

ChaosServer::Answer ChaosServer::plan(const std::optional<Stretch>& range, const std::string& ifRange,
                                      const Plan& plan) {
  std::optional<std::uint64_t> rangeStart;
  if (range) rangeStart = range->first;
  Answer answer;
  // Replaced before the version is read, so this very answer already comes from the new file.
  if (plan.fault == Fault::ChangedIgnoringIfRange) replaceFile();
  {
    std::lock_guard lock(mutex_);
    answer.version = current_;
  }
  const std::string& content = versions_[static_cast<std::size_t>(answer.version)];
  const std::string etag = EtagOf(answer.version);
  const std::uint64_t size = content.size();
  answer.headers = {"Content-Type: application/octet-stream", "Accept-Ranges: bytes", "ETag: " + etag};
  // A range is honoured when asked without If-Range or with the current ETag; a stale If-Range
  // gets the whole file with 200.
  const bool honoured = rangeStart && (ifRange.empty() || ifRange == etag);
  const bool servable = honoured && *rangeStart < size;
  // A range with an end ("bytes=a-b", as the pieces of a file fetched over several
  // connections ask) is served up to that end; a plain request or "bytes=a-" to the file's.
  const std::uint64_t askedEnd = range ? std::min(range->end, size) : size;
  const auto partial = [&](std::uint64_t first, std::uint64_t claimedFirst, std::uint64_t claimedTotal) {
    // At least one byte is sent even when `first` is past the asked end: size 5000, asked from
    // 1000 gives body 4000 bytes and "bytes 1000-4999/5000"; a lie moving the start to 3000 of an
    // end-1000 range sends one byte, "3000-3000".
    const std::uint64_t end = std::max(askedEnd, std::min(first + 1, size));
    answer.status = 206;
    answer.bodyStart = first;
    answer.body = std::string_view(content).substr(first, end - first);
    answer.headers.push_back("Content-Range: bytes " + std::to_string(claimedFirst) + "-" + std::to_string(end - 1) +
                             "/" + std::to_string(claimedTotal));
  };
  // The careful answer, which most faults then spoil.
  if (honoured && !servable) {
    answer.status = 416;
    answer.headers.push_back("Content-Range: bytes */" + std::to_string(size));
  } else if (servable) {
    partial(*rangeStart, *rangeStart, size);
  } else {
    answer.status = 200;
    answer.body = content;
  }
  const auto status = [&](int code) {
    // Throws away the careful answer, ETag included, and sends a four-byte non-file body marked
    // failed.
    answer = Answer{};
    answer.status = code;
    answer.body = "busy";  // no file bytes: bodyStart and the count below ignore it
    if (plan.retryAfter >= 0) answer.headers.push_back("Retry-After: " + std::to_string(plan.retryAfter));
    answer.failed = true;
  };
  // A plain request answered with 206: a lie about ranges whatever the server holds.
  const auto unaskedPartial = [&] {
    // An empty file leaves nothing to lie about, so the careful 200 stands; resize(3) keeps the
    // three base headers and drops any Content-Range.
    if (size == 0) return;
    answer.headers.resize(3);
    partial(0, 0, size);
    answer.lied = true;
  };
  switch (plan.fault) {
    case Fault::None:
      break;
    case Fault::RangeIgnored:
      // The range is ignored and the whole file sent with 200 and no Content-Range.
      answer.headers.resize(3);
      answer.status = 200;
      answer.bodyStart = 0;
      answer.body = content;
      break;
    case Fault::Trickle:
      answer.trickle = true;
      break;
    case Fault::ExtraBytes:
      answer.after = Junk(plan.noise, 1 + plan.noise % 3000);
      break;
    case Fault::Chunked:
      answer.chunked = true;
      break;
    case Fault::Reset: {
      // The cut falls over head plus body: a 200-byte head with an 800-byte body at 0.1 cuts the
      // head at 100; at 0.5 it cuts the body at 300.
      const std::size_t headSize = answer.head().size();
      const std::size_t cut = Part(plan.at, headSize + answer.body.size());
      if (cut < headSize) {
        answer.headCut = cut;
      } else {
        answer.bodyCut = cut - headSize;
      }
      answer.ending = Answer::Ending::Reset;
      break;
    }
    case Fault::Status500:
      status(500);
      break;
    case Fault::Status503:
      status(503);
      break;
    case Fault::Status429:
      status(429);
      break;
    case Fault::Status408:
      status(408);
      break;
    case Fault::NotHttp:
      answer.junk = Junk(plan.noise, 20 + plan.noise % 2000);
      answer.body = {};
      answer.failed = true;
      break;
    case Fault::StallBeforeHead:
      answer.stallBeforeHead = true;
      answer.failed = true;
      break;
    case Fault::StallInBody:
      // Sends up to the cut and then keeps the connection open without sending more.
      answer.bodyCut = Part(plan.at, answer.body.size());
      answer.ending = Answer::Ending::Stall;
      break;
    case Fault::ChunkedCut:
      answer.chunked = true;
      answer.bodyCut = Part(plan.at, answer.body.size());
      // Even a cut at the full body fails, since the zero-length chunk goes out only when nothing
      // was cut.
      answer.failed = true;  // the last chunk never comes
      break;
    case Fault::ChangeMidway:
      answer.bodyCut = Part(plan.at, answer.body.size());
      // The next version is put in place when the cut is reached, so the retry finds another file.
      answer.replaceAtCut = true;
      answer.ending = Answer::Ending::Reset;
      break;
    case Fault::RangeLie:
      if (!rangeStart) {
        unaskedPartial();
      } else if (servable) {
        // Another first byte than asked, by up to a few kilobytes either way.
        const std::uint64_t shift = 1 + plan.noise % 4096;
        const std::uint64_t first = *rangeStart >= shift && plan.noise % 2 ? *rangeStart - shift
                                                                          : std::min(*rangeStart + shift, size - 1);
        if (first != *rangeStart) {
          answer.headers.resize(3);
          partial(first, first, size);
          answer.lied = true;
        }
      }
      break;
    case Fault::TotalLie:
      if (!rangeStart) {
        unaskedPartial();
      } else if (servable) {
        answer.headers.resize(3);
        // Correct bytes, but a total claimed 1 to 4096 bytes larger than the file.
        partial(*rangeStart, *rangeStart, size + 1 + plan.noise % 4096);
        answer.lied = true;
      }
      break;
    case Fault::ChangedIgnoringIfRange:
      // Replaced above; a range is served from the new file under its new ETag.
      if (rangeStart && *rangeStart < size && !ifRange.empty() && ifRange != etag) {
        answer.headers.resize(3);
        partial(*rangeStart, *rangeStart, size);
        answer.lied = true;
      }
      break;
    case Fault::UnannouncedExtra:
      answer.after = Junk(plan.noise, 1 + plan.noise % 3000);
      // On 200 the junk lies beyond the announced length; on 206 no length is announced, so the
      // junk reads as file bytes up to the close.
      if (answer.status == 206) {
        answer.contentLength = false;
        answer.lied = true;
      }
      break;
  }
  // A body cut fails only when it falls short of the body; a head cut always fails.
  if (answer.bodyCut && *answer.bodyCut < answer.body.size()) answer.failed = true;
  if (answer.headCut) answer.failed = true;
  return answer;
}

// Each wait for request bytes lasts up to 10 s; a request whose headers never end gets no log
// entry and no answer.
void ChaosServer::serve(LoopbackSocket client, std::uint64_t acceptedAt) {
  std::string request;
  char buffer[16 * 1024];
  while (request.find("\r\n\r\n") == std::string::npos) {
    if (!WaitReadable(client, stopping_, 10s)) break;
    const std::ptrdiff_t got = Receive(client, buffer, sizeof buffer);
    if (got <= 0) break;
    request.append(buffer, static_cast<std::size_t>(got));
  }
  if (request.find("\r\n\r\n") == std::string::npos) return;
  // The max end marks an open range, which keeps "bytes=a-" apart from "bytes=a-b" when the log
  // entry is filled.
  const std::optional<Stretch> range = AskedStretch(request, std::numeric_limits<std::uint64_t>::max());
  const std::optional<std::uint64_t> rangeStart = range ? std::optional(range->first) : std::nullopt;
  const std::string ifRange = HeaderValue(request, "If-Range").value_or("");
  int index = 0;
  Plan planned;
  {
    // Index and planner call share one lock, so indices follow arrival order without gaps and each
    // is planned once.
    std::lock_guard lock(mutex_);
    index = static_cast<int>(log_.size());
    planned = planner_(index);
    Served served;
    served.index = index;
    served.rangeStart = rangeStart;
    if (range && range->end != std::numeric_limits<std::uint64_t>::max()) served.rangeEnd = range->end;
    served.ifRange = ifRange;
    served.plan = planned;
    served.acceptedAt = acceptedAt;
    log_.push_back(served);
  }
  // Runs outside the lock, so the hook may call log().
  if (options_.beforeAnswer) options_.beforeAnswer(index);
  const Answer answer = plan(range, ifRange, planned);
  {
    std::lock_guard lock(mutex_);
    Served& served = log_[static_cast<std::size_t>(index)];
    // 0 stands for no status line sent: junk instead of a head, or a stall before it.
    served.status = answer.junk.empty() && !answer.stallBeforeHead ? answer.status : 0;
    // Any status of 300 or more counts as failed except 416, a valid answer to a range past the
    // end.
    served.failed = answer.failed || (answer.status >= 300 && answer.status != 416);
    served.lied = answer.lied;
    served.version = answer.version;
    served.bodyStart = answer.bodyStart;
  }
  deliver(client, index, answer);
}

void ChaosServer::deliver(LoopbackSocket& client, int index, const Answer& answer) {
  // Half-closes the socket and waits for the client to hang up, at most kLongestHold.
  const auto hold = [&] {
    ShutdownSending(client);
    WaitReadable(client, stopping_, kLongestHold);
  };
  const auto close = [&] {
    // closedAt comes from the same counter as acceptedAt.
    client = LoopbackSocket();
    std::lock_guard lock(mutex_);
    log_[static_cast<std::size_t>(index)].closedAt = ++events_;
  };
  // Sends nothing and waits for the client to give up.
  if (answer.stallBeforeHead) {
    WaitReadable(client, stopping_, kLongestHold);
    close();
    return;
  }
  const std::string head = answer.head();
  bool open = SendAll(client, std::string_view(head).substr(0, answer.headCut.value_or(head.size())));
  const bool isFile = answer.status == 200 || answer.status == 206;
  const std::size_t end = answer.bodyCut.value_or(answer.body.size());
  std::size_t sent = 0;
  // No body after a head cut; a body cut stops the loop at its offset.
  for (int piece = 0; open && !answer.headCut && sent < end; ++piece) {
    const bool trickling = answer.trickle && piece < kTricklePieces;
    const std::size_t size = std::min(trickling ? kTricklePiece : options_.pieceSize, end - sent);
    const std::string_view bytes = answer.body.substr(sent, size);
    if (answer.chunked) {
      char frame[32];
      // The chunk size is written in hex: a 512-byte piece gets the frame "200\r\n".
      std::snprintf(frame, sizeof frame, "%zx\r\n", size);
      open = SendAll(client, frame) && SendAll(client, bytes) && SendAll(client, "\r\n");
    } else {
      open = SendAll(client, bytes);
    }
    if (!open) break;
    sent += size;
    // Only 200 and 206 bodies count as file bytes; "busy" bodies do not.
    if (isFile) {
      std::lock_guard lock(mutex_);
      log_[static_cast<std::size_t>(index)].fileBytesSent = sent;
    }
    const auto pause = trickling ? std::chrono::milliseconds(kTricklePause) : options_.pause;
    // No pause after the last piece, and a raised stop ends a pause early.
    if (sent < end && pause.count() > 0) PauseUnlessRaised(stopping_, pause);
  }
  const bool cut = answer.headCut || answer.bodyCut;
  // The file changes only after the cut bytes went out.
  if (cut && answer.replaceAtCut) replaceFile();
  if (!cut) {
    if (open && answer.chunked) open = SendAll(client, "0\r\n\r\n");
    if (open && !answer.after.empty()) SendAll(client, answer.after);
    // An uncut answer gets its terminating chunk and trailing junk, then the half-close.
    hold();
  } else if (answer.ending == Answer::Ending::Reset) {
    // The connection is closed with a reset instead of an orderly end.
    ResetOnClose(client);
  } else if (answer.ending == Answer::Ending::Stall) {
    WaitReadable(client, stopping_, kLongestHold);
  } else {
    // Reached only by ChunkedCut: the chunked body ends in a half-close without its last chunk.
    hold();
  }
  close();
}

}  // namespace vantrel::testing
