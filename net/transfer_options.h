#pragma once
// Every policy value of the program's transfers, with its default, in one table: the page
// fetch, the one-call read and the download engine all read it. A test or a benchmark
// changes a copy; nothing else holds a value of its own.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace vantrel {

// The browser-era user agent that the sites expect.
inline constexpr char kUserAgent[] = "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)";

struct RetryOptions {
  // Tries after the first one, counted afresh whenever a try brought new bytes.
  int maxRetries = 5;
  // The wait before the first retry; each further retry waits twice as long.
  std::chrono::milliseconds firstWait{std::chrono::seconds(1)};
  // A server's Retry-After up to this long is waited for; a longer one is not believed.
  std::chrono::seconds longestRetryAfter{std::chrono::minutes(5)};
};

struct TransferOptions {
  // Longest wait for the TCP connection (comparable to what common HTTP tools wait).
  std::chrono::milliseconds connectTimeout{std::chrono::seconds(30)};
  // The stall rule: a transfer that receives no byte for this long ends as a failed read.
  // Before the first byte of an answer the connect time is allowed on top.
  std::chrono::milliseconds stallTimeout{std::chrono::seconds(30)};
  // PEM file of the certificate authorities that https servers must be vouched for by;
  // empty: the system's store. (The initialiser lets designated initialisers leave it out
  // without a warning.)
  std::filesystem::path caFile{};
  RetryOptions retry{};

  // Browsers stop following a chain of redirects at about this length.
  long maxRedirects = 10;
  // A browser gives up on refresh chains much later; a download link needs one or two.
  int maxRefreshHops = 3;
  // Enough of a page to find a refresh tag in its head.
  std::size_t pageCap = 512 * 1024;

  // libcurl's receive buffer: large pieces keep the per-byte cost of a big file low.
  long receiveBufferSize = 512 * 1024;
  // Bytes a connection gathers before it writes them: few system calls per gigabyte,
  // little memory.
  std::size_t writeBufferSize = 1 << 20;
  // While the save dialog is open the file already arrives into memory, this much of it:
  // a few seconds of a fast line, little enough to hold.
  std::size_t earlyStartBytes = 4 << 20;
  // The first request of a file asks for this many of its first bytes as a closed range:
  // its answer tells the length, and the server stops there by itself, so splitting the
  // rest off throws away nothing already on its way. A server without ranges sends the
  // whole file all the same; a file this small comes in that one answer.
  std::uint64_t firstAskBytes = 4 << 20;
  // How often the record beside a partial file follows it while bytes flow, whichever
  // comes first: a crash loses at most this much of the bytes received, and the syncs a
  // record waits for (the file's bytes, then the record, then its folder) stay rare
  // enough to cost little.
  std::chrono::milliseconds checkpointInterval{std::chrono::seconds(3)};
  std::uint64_t checkpointBytes = 64ull << 20;

  // Connections one file is fetched over when its server allows ranges (1 to
  // `mostConnectionsPerFile`).
  int connectionsPerFile = 4;
  int mostConnectionsPerFile = 16;
  // What is left of a file when it is split is cut into this many even pieces per
  // connection; a connection that finishes one takes the next free one. The end of the
  // file is then evened out by fresh pieces, which their servers end themselves, rather
  // than by cuts of running ones; and a server that allows each request a burst before its
  // rate limit grants it more often.
  int piecesPerConnection = 2;
  // Connections to one host across all downloads.
  int connectionsPerHost = 4;
  // Downloads that transfer at once; the others wait in order.
  int downloadsAtOnce = 3;
  // Smaller files come over one connection: the extra handshakes would cost more than
  // they bring.
  std::uint64_t smallestSplitFile = 4 << 20;
  // A free connection takes half of the largest piece still running while both halves are
  // at least this long: small enough that the end of a file never runs on one connection
  // for long, large enough to be worth a request.
  std::uint64_t smallestPiece = 256 << 10;
  // A running piece whose connection would bring the rest within this time at its pace is
  // neither halved nor raced: the cut would throw away what is already on its way past it
  // (on a fast line a socket's worth, megabytes) for a gain of less than this.
  std::chrono::milliseconds smallestSplitTime{1000};
  // At the very end a free connection races the tail of the piece with most left, when
  // that tail is at least this long; the first to reach its end wins.
  std::uint64_t smallestRace = 128 << 10;
  // A host that refuses an extra connection (429, 503) gets no more than it has for this
  // long; then it is tried with more again.
  std::chrono::milliseconds hostBackOff{std::chrono::seconds(30)};
  // Often enough for a live figure and countdown, rarely enough to cost nothing.
  std::chrono::milliseconds statusInterval{100};
  // A deleted or replaced partial file ends its download before much is written into
  // nothing: its folder's watch tells the loop at once. Where that cannot tell by itself
  // (Windows' change handles, which the loop's poll cannot wait on; a system out of
  // watches), the loop looks this often.
  std::chrono::milliseconds presenceInterval{100};
  // A change told by a folder's watch is looked at once the folder has been still this
  // long (twice this at most): a folder removed with everything in it loses its files
  // first, and its downloads are to say that the folder went.
  std::chrono::milliseconds presenceSettle{50};
};

}  // namespace vantrel
