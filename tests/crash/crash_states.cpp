/*
 * Turns a recorded run of file-system calls into every folder state a power cut could leave, and
 * puts single calls into words. ReadRecording parses the call log and the .data file beside it
 * into DiskCalls, giving each file a number so that renames follow the file rather than its name.
 * ForEachCrashState replays those calls: each file keeps its synced bytes plus the writes since,
 * and the folder keeps its synced names plus the name changes since. Before every call it visits
 * each state not seen before. Both functions number the files of the initial map first, in name
 * order, so their numbers agree.
 */
#include "tests/crash/crash_states.h"

#include <optional>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <unordered_set>

#include "tests/download/test_files.h"

namespace vantrel::testing {
namespace {

// Outcomes and state signatures compare only these hashes, so two contents that collide count as
// one and the second is never visited.
std::uint64_t HashOf(std::string_view bytes) {
  return std::hash<std::string_view>{}(bytes);
}

// Applies a Write or Truncate to a file's bytes.
void Apply(const DiskCall& call, std::string& bytes) {
  // Growing the file this way fills the new bytes with zeros.
  if (call.kind == DiskCall::Kind::Truncate) {
    bytes.resize(call.offset, '\0');
    return;
  }
  // A write past the end fills the gap with zeros first: 3 bytes at offset 6 of a 4-byte file give
  // 9 bytes, with bytes 4 and 5 zero.
  if (bytes.size() < call.offset + call.bytes.size()) bytes.resize(call.offset + call.bytes.size(), '\0');
  bytes.replace(call.offset, call.bytes.size(), call.bytes);
}

// Applies a Create, Rename or Unlink to a folder's names.
void Apply(const DiskCall& call, std::map<std::string, int>& names) {
  switch (call.kind) {
    case DiskCall::Kind::Create:
      names[call.name] = call.file;
      break;
    case DiskCall::Kind::Rename:
      // A rename of a name the map does not hold changes nothing; a rename onto a name already
      // present replaces that entry.
      if (const auto found = names.find(call.name); found != names.end()) {
        const int file = found->second;
        names.erase(found);
        names[call.to] = file;
      }
      break;
    case DiskCall::Kind::Unlink:
      names.erase(call.name);
      break;
    default:
      break;
  }
}

// One content a power cut may leave in a file.
struct Outcome {
  std::string bytes;
  std::uint64_t hash;
};

// A file as the disk holds it at one point: the bytes its last sync made durable and the
// writes and truncations since.
class FileHistory {
 public:
  // The durable bytes are the initial content of a recorded file, or empty for a file the run
  // created.
  explicit FileHistory(std::string durable = {}) : durable_(std::move(durable)) {}

  void add(const DiskCall* call) {
    pending_.push_back(call);
    // Every change drops the cached outcomes, so the next outcomes() call computes them again.
    outcomes_.reset();
  }
  void sync() {
    // Pending calls are applied in the order they were made, so a later write overrides an earlier
    // one.
    for (const DiskCall* call : pending_) Apply(*call, durable_);
    pending_.clear();
    outcomes_.reset();
  }

  // Every distinct content a power cut may leave; kept until the file changes.
  const std::vector<Outcome>& outcomes() {
    if (!outcomes_) outcomes_ = compute();
    return *outcomes_;
  }

 private:
  // An outcome is the durable bytes with the first k pending calls applied, for each k from none
  // to all. For each k below all, it is also those bytes set to the file's final length,
  // zero-filled, for later calls whose length reached the disk while their data did not. Durable
  // 10 bytes and one 5-byte write at 10 give three: the 10 bytes, those plus 5 zeros, and the 15
  // written bytes.
  std::vector<Outcome> compute() const {
    std::uint64_t finalLength = durable_.size();
    for (const DiskCall* call : pending_) {
      // A truncate sets the length outright; a write can only raise it.
      finalLength = call->kind == DiskCall::Kind::Truncate ? call->offset
                                                           : std::max(finalLength, call->offset + call->bytes.size());
    }
    std::vector<Outcome> outcomes;
    std::unordered_set<std::uint64_t> seen;
    const auto add = [&](std::string bytes) {
      // The size is mixed into the hash, so contents that differ only in trailing zeros still
      // count as distinct.
      const std::uint64_t hash = HashOf(bytes) ^ bytes.size();
      if (seen.insert(hash).second) outcomes.push_back({std::move(bytes), hash});
    };
    std::string bytes = durable_;
    for (std::size_t kept = 0;; ++kept) {
      add(bytes);
      if (kept == pending_.size()) break;
      // The length of every later call reached the disk, their bytes did not.
      std::string lengthOnly = bytes;
      lengthOnly.resize(finalLength, '\0');
      add(std::move(lengthOnly));
      Apply(*pending_[kept], bytes);
    }
    return outcomes;
  }

  std::string durable_;
  std::vector<const DiskCall*> pending_;
  std::optional<std::vector<Outcome>> outcomes_;
};

}  // namespace

Recording ReadRecording(const std::filesystem::path& log, std::map<std::string, std::string> initial) {
  Recording recording;
  recording.initial = std::move(initial);
  const std::string data = ReadFile(log.string() + ".data");
  std::map<std::string, int> names;  // as the run saw them
  int files = 0;
  for (const auto& [name, bytes] : recording.initial) names[name] = files++;
  // A folder's descriptor is kept only so that a sync on it can be told apart as a folder sync.
  std::map<int, int> descriptors;  // fd -> file; -2 for the folder
  std::istringstream lines(ReadFile(log));
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string verb;
    fields >> verb;
    DiskCall call{};
    if (verb == "open") {
      int fd = 0, created = 0, truncated = 0, directory = 0;
      std::string name;
      fields >> fd >> created >> truncated >> directory >> name;
      if (directory) {
        descriptors[fd] = -2;
        continue;
      }
      // An open that creates, or that names a file the run has not seen, becomes a new file number
      // with a Create call. Reopening a known name reuses its number, and a truncating open
      // becomes a Truncate to length zero.
      if (created || !names.contains(name)) {
        names[name] = files;
        descriptors[fd] = files;
        recording.calls.push_back({DiskCall::Kind::Create, files++, name, "", 0, ""});
        continue;
      }
      descriptors[fd] = names[name];
      if (truncated) recording.calls.push_back({DiskCall::Kind::Truncate, names[name], "", "", 0, ""});
      continue;
    }
    if (verb == "close") {
      int fd = 0;
      fields >> fd;
      // A close changes nothing on disk, so it only forgets the descriptor.
      descriptors.erase(fd);
      continue;
    }
    if (verb == "rename") {
      call.kind = DiskCall::Kind::Rename;
      fields >> call.name >> call.to;
      // The names are updated at once, so a later open of the new name finds the same file number.
      Apply(call, names);
    } else if (verb == "unlink") {
      call.kind = DiskCall::Kind::Unlink;
      fields >> call.name;
      Apply(call, names);
    } else {
      int fd = 0;
      fields >> fd;
      const auto descriptor = descriptors.find(fd);
      if (descriptor == descriptors.end()) throw std::runtime_error("a call on an unknown descriptor: " + line);
      call.file = descriptor->second;
      if (verb == "sync") {
        call.kind = descriptor->second == -2 ? DiskCall::Kind::SyncFolder : DiskCall::Kind::SyncFile;
      } else if (verb == "truncate") {
        call.kind = DiskCall::Kind::Truncate;
        fields >> call.offset;
      } else if (verb == "write") {
        std::uint64_t length = 0, at = 0;
        fields >> call.offset >> length >> at;
        // The .data file must hold every byte a write line points at; a shorter one fails the
        // whole reading.
        if (at + length > data.size()) throw std::runtime_error("the recorded bytes are cut short: " + line);
        call.kind = DiskCall::Kind::Write;
        call.bytes = data.substr(at, length);
      } else {
        throw std::runtime_error("an unknown call: " + line);
      }
    }
    recording.calls.push_back(std::move(call));
  }
  return recording;
}

void ForEachCrashState(const Recording& recording,
                       const std::function<void(std::size_t point, const DiskState& state)>& visit) {
  std::map<int, FileHistory> files;
  std::map<std::string, int> durableNames;
  int count = 0;
  for (const auto& [name, bytes] : recording.initial) {
    files.emplace(count, FileHistory(bytes));
    durableNames[name] = count++;
  }
  std::vector<const DiskCall*> pendingNames;
  std::unordered_set<std::uint64_t> seen;

  for (std::size_t point = 0;; ++point) {
    // Name changes since the last folder sync are applied one at a time, so the states cover those
    // changes reaching the disk in order, any prefix of them.
    std::map<std::string, int> names = durableNames;
    for (std::size_t kept = 0;; ++kept) {
      // Every combination of the outcomes of the files these names lead to.
      std::vector<std::pair<const std::string*, const std::vector<Outcome>*>> choices;
      // A name whose number has no history yet gets an empty one here.
      for (const auto& [name, file] : names) choices.emplace_back(&name, &files[file].outcomes());
      // pick counts like an odometer: the first digit turns fastest and carries into the next when
      // it wraps. A carry past the last digit means every combination has been seen; with no names
      // the empty state is visited once.
      std::vector<std::size_t> pick(choices.size(), 0);
      while (true) {
        DiskState state;
        std::uint64_t signature = 0;
        for (std::size_t i = 0; i < choices.size(); ++i) {
          const Outcome& outcome = (*choices[i].second)[pick[i]];
          signature = signature * 1000003 ^ HashOf(*choices[i].first) ^ (outcome.hash * 31);
          state.emplace(*choices[i].first, outcome.bytes);
        }
        // The seen set spans all points, so a state is visited only at the first point where it
        // can occur.
        if (seen.insert(signature).second) visit(point, state);
        std::size_t i = 0;
        while (i < pick.size() && ++pick[i] == choices[i].second->size()) pick[i++] = 0;
        if (i == pick.size()) break;
      }
      if (kept == pendingNames.size()) break;
      Apply(*pendingNames[kept], names);
    }
    if (point == recording.calls.size()) break;

    const DiskCall& call = recording.calls[point];
    switch (call.kind) {
      case DiskCall::Kind::Create:
        // A created file starts empty; its name stays pending until a folder sync.
        files.insert_or_assign(call.file, FileHistory());
        pendingNames.push_back(&call);
        break;
      case DiskCall::Kind::Rename:
      case DiskCall::Kind::Unlink:
        pendingNames.push_back(&call);
        break;
      case DiskCall::Kind::SyncFolder:
        // A folder sync makes every pending name change durable, in order.
        for (const DiskCall* change : pendingNames) Apply(*change, durableNames);
        pendingNames.clear();
        break;
      case DiskCall::Kind::SyncFile:
        files[call.file].sync();
        break;
      case DiskCall::Kind::Truncate:
      case DiskCall::Kind::Write:
        files[call.file].add(&call);
        break;
    }
  }
}

// Gives the text used to place a finding before a given call.
std::string Describe(const DiskCall& call) {
  switch (call.kind) {
    case DiskCall::Kind::Create:
      return "create " + call.name;
    case DiskCall::Kind::Truncate:
      return "truncate file " + std::to_string(call.file) + " to " + std::to_string(call.offset);
    case DiskCall::Kind::Write:
      return "write file " + std::to_string(call.file) + " " + std::to_string(call.bytes.size()) + " bytes at " +
             std::to_string(call.offset);
    case DiskCall::Kind::SyncFile:
      return "sync file " + std::to_string(call.file);
    case DiskCall::Kind::Rename:
      return "rename " + call.name + " to " + call.to;
    case DiskCall::Kind::Unlink:
      return "unlink " + call.name;
    case DiskCall::Kind::SyncFolder:
      return "sync the folder";
  }
  return "";
}

}  // namespace vantrel::testing
