#pragma once
// The line of the "flaky" sample file, which drops three times while a download fetches
// the file. A download's own requests name the version they go on with (If-Range); the
// first request of an address, which the program makes while its save dialog is open,
// names none and is never dropped by the count. Once a run of bytes has gone out to
// requests that name a version, the line drops: every answer of the file under way breaks
// off, and for a moment the server answers each new request with 503 while it comes back.
// A download over several connections thus loses all of them in the one drop, as when a
// real line drops, and waits to retry.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace vantrel::sites {

class FlakyLine {
 public:
  using Clock = std::chrono::steady_clock;

  static constexpr int kDrops = 3;
  // Bytes to requests that name a version between two drops.
  static constexpr std::uint64_t kRun = 512 * 1024;
  // How long the server answers 503 after a drop: longer than the connections that
  // broke off take to ask again.
  static constexpr std::chrono::milliseconds kDown{300};

  // One answer over the line.
  struct Answer {
    bool up = true;  // false: the line is down, the request gets 503
    std::uint64_t life = 0;  // the line's life it began in
    bool namesVersion = false;
  };

  Answer begin(bool namesVersion);
  // Before each piece of an answer: whether it goes out; false once the line has dropped
  // under the answer (the answer breaks off).
  bool send(const Answer& answer, std::size_t bytes);

 private:
  std::mutex mutex_;
  int drops_ = 0;
  std::uint64_t life_ = 0;  // one more with each drop
  std::uint64_t sentInLife_ = 0;
  Clock::time_point downUntil_{};
};

}  // namespace vantrel::sites
