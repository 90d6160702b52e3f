#pragma once
// What a folder may hold after a power cut. A recording lists the calls a run made on the
// folder's files (from fs_recorder); at each point of it, a file keeps the writes a sync
// made durable plus any first part of those that came after (the rest lost), and may even
// keep the length of every later write without its bytes (zeros, or the old bytes where a
// truncation was followed by writes). The folder keeps the names a folder sync made
// durable plus any first part of the changes after it (made, renamed, removed).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::testing {

struct DiskCall {
  enum class Kind { Create, Truncate, Write, SyncFile, Rename, Unlink, SyncFolder };
  Kind kind;
  int file = -1;             // Create, Truncate, Write, SyncFile
  std::string name;          // Create, Unlink; the old name of Rename
  std::string to;            // the new name of Rename
  std::uint64_t offset = 0;  // where a Write goes; the length a Truncate leaves
  std::string bytes;         // of a Write
};

struct Recording {
  // The folder's files when the run began, all of them on the disk: name -> bytes.
  std::map<std::string, std::string> initial;
  std::vector<DiskCall> calls;
};

// The recording of a run that began with `initial`, from the recorder's log.
Recording ReadRecording(const std::filesystem::path& log, std::map<std::string, std::string> initial);

// A folder after a power cut: name -> bytes (valid while the visit lasts).
using DiskState = std::map<std::string, std::string_view>;

// Calls `visit` once for every distinct state the folder may hold after a power cut just
// before call `point` (point == calls.size(): after the last one).
void ForEachCrashState(const Recording& recording,
                       const std::function<void(std::size_t point, const DiskState& state)>& visit);

// A call in one short line, for a report.
std::string Describe(const DiskCall& call);

}  // namespace vantrel::testing
