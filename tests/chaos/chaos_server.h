#pragma once
// A loopback file server that misbehaves on purpose. Each request is answered by the plan
// its planner gives for it (a seeded schedule in the campaigns): the careful answer (ranges
// and If-Range honoured, 416 past the end), or resets, busy statuses, lies about ranges, a
// file replaced half-way, bytes that are not HTTP, stalls, trickles. Every answer is
// logged with the file bytes it carried, so that a campaign can judge a download by it.

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "download/resume_record.h"
#include "tests/support/loopback_socket.h"

namespace vantrel::testing {

enum class Fault {
  None,          // the careful answer
  // Answers a careful client completes a try with:
  RangeIgnored,  // 200 with the whole file, whatever was asked
  Trickle,       // the first body bytes come slowly (well inside the stall time), then the rest
  ExtraBytes,    // the announced length is right; junk follows it on the wire
  Chunked,       // the careful answer in chunked encoding, without a length
  // Answers that end the try; another try can mend them:
  Reset,            // the connection is reset at `at` of the head and body together
  Status500,
  Status503,        // with Retry-After when `retryAfter` is set
  Status429,        // always with Retry-After
  Status408,
  NotHttp,          // junk that is no HTTP answer, then the connection closes
  StallBeforeHead,  // the request is read and nothing is sent
  StallInBody,      // the head and `at` of the body, then nothing
  ChunkedCut,       // chunked, closed at `at` of the body without the last chunk
  ChangeMidway,     // the file is replaced at `at` of the body; the connection is reset there
  // Lies a careful client must notice and refuse:
  RangeLie,                // Content-Range names other bytes than asked (206 to a plain request)
  TotalLie,                // Content-Range gives another total
  ChangedIgnoringIfRange,  // the file is replaced and the range served from the new one
  UnannouncedExtra,        // 206 without Content-Length, and bytes past the range follow
};

const char* NameOf(Fault fault);

struct Plan {
  Fault fault = Fault::None;
  double at = 0.5;          // where in the answer a cut, stall or change happens (0..1)
  int retryAfter = -1;      // seconds; -1: none
  std::uint64_t noise = 0;  // seeds the junk bytes
};

// One answer as it was sent.
struct Served {
  int index = 0;
  std::optional<std::uint64_t> rangeStart;
  std::optional<std::uint64_t> rangeEnd;  // one past the last byte asked for, when the range has an end
  std::string ifRange;
  Plan plan;
  int status = 0;       // 0: no status line went out
  bool failed = false;  // the answer cannot complete a try (cut, stall, busy, junk)
  bool lied = false;    // the answer lied in a way a careful client must refuse
  int version = 0;      // the file version the body bytes came from
  std::uint64_t bodyStart = 0;      // offset in that version of the first body byte
  std::uint64_t fileBytesSent = 0;  // file bytes handed to the socket so far
  // Moments on the server's own count of events: when the connection was accepted (the
  // request was sent before), and when it was closed (0 while it is open).
  std::uint64_t acceptedAt = 0;
  std::uint64_t closedAt = 0;
};

struct ChaosServerOptions {
  // The body goes out in pieces of this size with this pause between them.
  std::size_t pieceSize = 64 * 1024;
  std::chrono::milliseconds pause{0};
  // Called on the connection's thread once a request is read, before it is answered.
  std::function<void(int index)> beforeAnswer;
};

class ChaosServer {
 public:
  // Gives the plan for the request numbered `index` (from 0, in order of arrival).
  using Planner = std::function<Plan(int index)>;

  // `versions`: the file's contents in the order the file is replaced; the first is served
  // first. Version i has the ETag "v<i>".
  ChaosServer(std::vector<std::string> versions, Planner planner, ChaosServerOptions options = {});
  ~ChaosServer();
  ChaosServer(const ChaosServer&) = delete;
  ChaosServer& operator=(const ChaosServer&) = delete;

  std::string url() const;
  std::vector<Served> log() const;
  int versionCount() const { return static_cast<int>(versions_.size()); }
  const std::string& content(int version) const { return versions_.at(static_cast<std::size_t>(version)); }
  // The version an ETag names; absent when none does.
  std::optional<int> versionOf(const std::string& etag) const;
  static std::string EtagOf(int version);
  // Serves the next version from now on (the last one stays).
  void replaceFile();

 private:
  struct Answer;
  void acceptLoop();
  void serve(LoopbackSocket client, std::uint64_t acceptedAt);
  Answer plan(const std::optional<vantrel::Stretch>& range, const std::string& ifRange, const Plan& plan);
  void deliver(LoopbackSocket& client, int index, const Answer& answer);

  std::vector<std::string> versions_;
  Planner planner_;
  ChaosServerOptions options_;
  int port_ = 0;
  LoopbackSocket listener_;
  WakeSignal stopping_;
  mutable std::mutex mutex_;
  int current_ = 0;
  std::vector<Served> log_;
  std::uint64_t events_ = 0;  // the clock of `acceptedAt` and `closedAt`, under `mutex_`
  std::vector<std::thread> connections_;
  std::thread acceptor_;
};

}  // namespace vantrel::testing
