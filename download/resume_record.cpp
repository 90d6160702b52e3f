#include "download/resume_record.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <map>
#include <sstream>
#include <string_view>

#include "download/durable_file.h"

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
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat status {};
  const bool plain = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
  std::string text(kMaxRecordSize + 1, '\0');
  std::size_t size = 0;
  while (plain && size < text.size()) {
    const ssize_t count = ::read(fd, text.data() + size, text.size() - size);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    size += static_cast<std::size_t>(count);
  }
  ::close(fd);
  if (!plain) return std::nullopt;
  text.resize(size);
  if (text.size() > kMaxRecordSize) return std::nullopt;

  std::istringstream lines(text);
  std::string line;
  if (!std::getline(lines, line) || line != std::string(kMagic) + " " + std::to_string(kResumeRecordVersion)) {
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
    const auto space = line.find(' ');
    if (space == std::string::npos || !fields.emplace(line.substr(0, space), line.substr(space + 1)).second) {
      return std::nullopt;
    }
  }
  if (!ended || !text.ends_with("\n") || fields.size() != 5) return std::nullopt;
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
  return record;
}

}  // namespace vantrel
