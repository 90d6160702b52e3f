#include "download/resume_record.h"

#include <cerrno>
#include <charconv>
#include <map>
#include <sstream>
#include <string_view>

#include "download/durable_file.h"
#include "download/file_system.h"

namespace vantrel {
namespace {

constexpr char kMagic[] = "vantrel-resume";
// The last line: a record without it was cut short.
constexpr char kEnd[] = "end";
// A record is a few hundred bytes; anything much longer is not one.
constexpr std::size_t kMaxRecordSize = 64 * 1024;

std::optional<std::uint64_t> Number(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// Values come from response headers; a line break inside one would forge the next line.
bool FitsOnALine(const Text& value) {
  return value.find_first_of("\r\n") == Text::npos;
}

// " a-b c-d": stretches after `after`, in order, apart from each other, inside the file.
std::optional<std::vector<Stretch>> Stretches(std::string_view text, std::uint64_t after,
                                              std::optional<std::uint64_t> total) {
  std::vector<Stretch> stretches;
  while (!text.empty()) {
    if (!text.starts_with(' ')) return std::nullopt;
    text.remove_prefix(1);
    const auto dash = text.find('-');
    const auto space = text.find(' ');
    if (dash == std::string_view::npos || (space != std::string_view::npos && space < dash)) return std::nullopt;
    const auto first = Number(text.substr(0, dash));
    const auto end = Number(text.substr(dash + 1, space == std::string_view::npos ? std::string_view::npos : space - dash - 1));
    if (!first || !end || *first <= after || *end <= *first || !total || *end > *total) return std::nullopt;
    stretches.push_back({*first, *end});
    after = *end;
    text.remove_prefix(space == std::string_view::npos ? text.size() : space);
  }
  return stretches;
}

}  // namespace

std::filesystem::path ResumeRecordPath(const std::filesystem::path& partial) {
  std::filesystem::path record = partial;
  return record += ".resume";
}

bool WriteResumeRecord(const std::filesystem::path& path, const ResumeRecord& record) {
  if (!FitsOnALine(record.finalUrl) || !FitsOnALine(record.etag) || !FitsOnALine(record.lastModified)) {
    errno = EINVAL;
    return false;
  }
  std::string text = std::string(kMagic) + " " + std::to_string(kResumeRecordVersion) + "\n";
  text += "url " + record.finalUrl + "\n";
  text += "etag " + record.etag + "\n";
  text += "last-modified " + record.lastModified + "\n";
  text += "length " + (record.totalLength ? std::to_string(*record.totalLength) : std::string("-")) + "\n";
  text += "confirmed " + std::to_string(record.confirmed) + "\n";
  text += "beyond";
  for (const Stretch& stretch : record.beyond) {
    text += " " + std::to_string(stretch.first) + "-" + std::to_string(stretch.end);
  }
  text += "\n";
  text += std::string(kEnd) + "\n";

  if (const auto failed = ReplaceFileDurably(path, text)) {
    errno = failed->systemError;
    return false;
  }
  return true;
}

std::optional<ResumeRecord> ReadResumeRecord(const std::filesystem::path& path) {
  // A link is never followed: a record is a plain file of its own folder, never one that
  // someone pointed elsewhere. Nor is anything else (a pipe would hang the read).
  FileHandle file;
  if (file.open(path, FileHandle::Purpose::Read)) return std::nullopt;
  FileFacts facts;
  const bool plain = !file.facts(facts) && facts.plain;
  std::string text;
  if (plain) file.readUpTo(text, kMaxRecordSize + 1);
  file.close();
  if (!plain) return std::nullopt;
  if (text.size() > kMaxRecordSize) return std::nullopt;

  std::istringstream lines(text);
  std::string line;
  if (!std::getline(lines, line)) return std::nullopt;
  int version = 0;
  if (line == std::string(kMagic) + " 1") {
    version = 1;
  } else if (line == std::string(kMagic) + " " + std::to_string(kResumeRecordVersion)) {
    version = kResumeRecordVersion;
  } else {
    return std::nullopt;
  }
  std::map<std::string, std::string> fields;
  bool ended = false;
  while (std::getline(lines, line)) {
    if (ended) return std::nullopt;
    if (line == kEnd) {
      ended = true;
      continue;
    }
    // The stretches keep their leading spaces: none at all is the line "beyond".
    const bool stretches = line.starts_with("beyond") && version > 1;
    const auto space = stretches ? std::string("beyond").size() : line.find(' ');
    if (space == std::string::npos || (!stretches && space >= line.size()) ||
        !fields.emplace(line.substr(0, space), line.substr(stretches ? space : space + 1)).second) {
      return std::nullopt;
    }
  }
  if (!ended || !text.ends_with("\n") || fields.size() != (version == 1 ? 5u : 6u)) return std::nullopt;
  for (const char* key : {"url", "etag", "last-modified", "length", "confirmed"}) {
    if (!fields.contains(key)) return std::nullopt;
  }
  // What the writer refuses to record is no record of its own.
  for (const char* key : {"url", "etag", "last-modified"}) {
    if (!FitsOnALine(fields[key])) return std::nullopt;
  }
  ResumeRecord record;
  const auto confirmed = Number(fields["confirmed"]);
  if (!confirmed) return std::nullopt;
  record.finalUrl = fields["url"];
  record.etag = fields["etag"];
  record.lastModified = fields["last-modified"];
  record.confirmed = *confirmed;
  if (fields["length"] != "-") {
    record.totalLength = Number(fields["length"]);
    if (!record.totalLength || *record.totalLength < record.confirmed) return std::nullopt;
  }
  if (version > 1) {
    const auto beyond = Stretches(fields["beyond"], record.confirmed, record.totalLength);
    if (!beyond) return std::nullopt;
    record.beyond = *beyond;
  }
  return record;
}

}  // namespace vantrel
