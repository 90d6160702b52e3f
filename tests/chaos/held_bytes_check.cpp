#include "tests/chaos/held_bytes_check.h"

#include <algorithm>
#include <fstream>

#include "tests/chaos/chaos_download.h"
#include "tests/download/test_files.h"

namespace vantrel::testing {

namespace {

using Stretches = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

// The parts of [first, end) outside `known` (sorted, apart).
Stretches Outside(std::uint64_t first, std::uint64_t end, const Stretches& known) {
  Stretches parts;
  for (const auto& [from, to] : known) {
    if (to <= first || from >= end) continue;
    if (from > first) parts.emplace_back(first, from);
    first = std::max(first, to);
  }
  if (first < end) parts.emplace_back(first, end);
  return parts;
}

bool Covers(const Stretches& outer, const Stretches& inner) {
  for (const auto& [first, end] : inner) {
    if (!Outside(first, end, outer).empty()) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> HeldDisagreement(const std::filesystem::path& target, const ChaosServer& server,
                                            CheckedBytes* checked) {
  const HeldBytes held = ReadHeld(target);
  // A record started anew (another version, or fewer bytes) is read whole again.
  if (checked && (checked->etag != held.etag || !Covers(held.confirmed, checked->confirmed))) *checked = {};
  if (!held.recorded || held.confirmed.empty()) return std::nullopt;
  const auto version = server.versionOf(held.etag);
  if (!version) return "the record names the unknown version " + held.etag;
  // The record's length is the server's word (a lying server can make it wrong); the
  // bytes it confirms are the download's.
  const std::string& content = server.content(*version);
  std::ifstream file(held.partial, std::ios::binary | std::ios::ate);
  // The last steps of a whole file run on the disk thread, beside the pushes: between the
  // rename and the record's removal the record is left over, and the file is checked whole
  // at the end.
  if (!file && std::filesystem::exists(target)) return std::nullopt;
  const std::uint64_t size = file ? static_cast<std::uint64_t>(file.tellg()) : 0;
  std::string bytes;
  for (const auto& [first, end] : held.confirmed) {
    if (end > size) {
      return "the record confirms up to byte " + std::to_string(end) + " of a partial file of " + std::to_string(size);
    }
    for (const auto& [from, to] : Outside(first, end, checked ? checked->confirmed : Stretches{})) {
      bytes.resize(to - from);
      file.seekg(static_cast<std::streamoff>(from));
      file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      if (!file || to > content.size() || content.compare(from, to - from, bytes) != 0) {
        return "confirmed bytes " + std::to_string(from) + "-" + std::to_string(to) + " are not those of version " +
               held.etag;
      }
    }
  }
  if (checked) *checked = {held.etag, held.confirmed};
  return std::nullopt;
}

std::optional<std::string> AskDisagreement(const std::filesystem::path& target, const Served& asked,
                                           const ChaosServer& server) {
  if (!asked.rangeStart) return std::nullopt;
  const auto version = server.versionOf(asked.ifRange);
  const std::uint64_t size = version ? server.content(*version).size() : 0;
  const std::uint64_t end = asked.rangeEnd.value_or(size);
  const std::string range = "bytes=" + std::to_string(*asked.rangeStart) + "-" +
                            (asked.rangeEnd ? std::to_string(*asked.rangeEnd - 1) : std::string());
  if (asked.rangeEnd && (*asked.rangeStart >= *asked.rangeEnd || (version && *asked.rangeEnd > size))) {
    return "request " + std::to_string(asked.index) + " asks " + range + " of a file of " + std::to_string(size);
  }
  const HeldBytes held = ReadHeld(target);
  if (!version || !held.recorded || held.etag != asked.ifRange) return std::nullopt;
  const std::vector<Served> log = server.log();
  // The engine asks the tail of a piece that another connection still brings (an endgame
  // race); when that connection wins before this request is read, its bytes are confirmed
  // by then. Bytes that a connection open after this request was sent could have brought
  // were not held when it was asked.
  const auto broughtMeanwhile = [&](std::uint64_t first, std::uint64_t last) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> brought;
    for (const Served& other : log) {
      const bool file = other.status == 200 || other.status == 206;
      const bool openAfterAsked = other.closedAt == 0 || other.closedAt > asked.acceptedAt;
      if (other.index != asked.index && file && openAfterAsked && other.version == *version) {
        brought.emplace_back(other.bodyStart, other.bodyStart + other.fileBytesSent);
      }
    }
    std::sort(brought.begin(), brought.end());
    for (const auto& [from, to] : brought) {
      if (from > first) break;
      first = std::max(first, to);
    }
    return first >= last;
  };
  for (const auto& [first, last] : held.confirmed) {
    const std::uint64_t from = std::max(first, *asked.rangeStart);
    const std::uint64_t to = std::min(last, end);
    if (from < to && !broughtMeanwhile(from, to)) {
      return "request " + std::to_string(asked.index) + " asks " + range + " though bytes " + std::to_string(first) +
             "-" + std::to_string(last) + " are confirmed";
    }
  }
  return std::nullopt;
}

std::optional<int> WholeVersion(const std::filesystem::path& file, const ChaosServer& server) {
  const std::string bytes = ReadFile(file);
  for (int version = 0; version < server.versionCount(); ++version) {
    if (bytes == server.content(version)) return version;
  }
  return std::nullopt;
}

}  // namespace vantrel::testing
