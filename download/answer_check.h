#pragma once
// Whether the answer to a request of a download may bring bytes into its partial file, and
// from where: the rules that keep a spliced or wrong file from ever being written. No I/O,
// no clock, no libcurl: the download tells what it asked, the answer's head and the
// version it holds, and acts on the verdict.
//
// A verdict never lets bytes of two versions into one file (bytes are written only into
// the version held, or into a fresh one that replaces it), nor a byte outside what was
// asked (a range is written only where it was asked, a whole file only from byte 0).

#include <cstdint>
#include <optional>

#include "download/download_result.h"
#include "download/response_head.h"
#include "download/resume_record.h"
#include "text/text.h"

namespace vantrel {

// What the connection asked for.
struct AnswerAsk {
  std::optional<std::uint64_t> first;  // a range from here; absent: the whole file
  std::optional<std::uint64_t> last;   // the range's last byte; absent: to the end
  Text ifRange;                        // the validator sent as If-Range; empty when none was
  std::uint64_t at = 0;                // the next byte of the connection's piece
  bool extra = false;                  // another connection of the file ran when it opened
};

// What the run holds when the answer comes.
struct AnswerHeld {
  // The version whose bytes the file holds; absent until the first answer of a version.
  std::optional<ResumeRecord> record;
  bool plainFirstAsk = false;  // the first request goes without a range in this run already
  bool restarted = false;      // the run has started over once
  bool rangesIgnored = false;  // a range got the whole file in this run
  bool fromPage = false;       // the address was read from a file page
};

struct AnswerVerdict {
  enum class Kind {
    Write,      // the body is of the version held: bytes go into the file from `from`
    Fresh,      // the first answer of a version: a fresh record, the file cut, bytes from `from`
    StartOver,  // what is held cannot be trusted: dropped, the file asked for from byte 0
    AskPlain,   // nothing of it is kept: the file is asked for again without a range
    Fail,       // the connection ends for `reason`
  };
  Kind kind = Kind::Fail;
  DownloadResult reason;  // StartOver, Fail
  std::uint64_t from = 0;  // Write, Fresh: the first byte the body brings
  // Write, Fresh: one past the last byte a range answer covers.
  std::optional<std::uint64_t> end;
  // Write: every byte from `from` on is held already, and `from` is the file's length.
  bool endsHere = false;
  // Write: a length the record did not know (or, with `endsHere`, the length it has).
  std::optional<std::uint64_t> learnedTotal;
  ResumeRecord fresh;         // Fresh: the record of the version begun, nothing on disk yet
  bool dropsHeld = false;     // Fresh: a range came whole; the run's bytes and other connections go
  bool otherVersion = false;  // Fresh: not the version held: every byte of it is new
  // Whether the server answers ranges of this version with 206; absent: as it was.
  std::optional<bool> rangesWork;
  bool ignoresRanges = false;  // a range got the whole file
  // Fail: an extra connection the server will not serve (unless its address has expired).
  bool refused = false;
};

AnswerVerdict CheckAnswer(const AnswerAsk& ask, const ResponseHead& head, const AnswerHeld& held);

}  // namespace vantrel
