#include "download/cookie_keeper.h"

#include <chrono>
#include <ctime>
#include <fstream>
#include <optional>
#include <sstream>
#include <string_view>

#include "download/durable_file.h"
#include "download/file_system.h"


namespace vantrel {
namespace {

// Long enough to gather the cookies of one exchange (a redirect chain, the headers of
// several connections) into one write, short enough that a crash soon after loses none.
constexpr auto kWritePause = std::chrono::milliseconds(500);

constexpr std::string_view kFileHeader =
    "# Netscape HTTP Cookie File\n"
    "# The cookies with an expiry that sites have set, kept across runs. Rewritten whole by the program.\n";

constexpr std::string_view kHttpOnlyPrefix = "#HttpOnly_";

// The expiry (seconds since the epoch, 0 for a session cookie) of a Netscape cookie line,
// or none for a comment, a blank line or a line that is no cookie.
std::optional<long long> ExpiryOf(std::string_view line) {
  if (line.empty() || (line.starts_with('#') && !line.starts_with(kHttpOnlyPrefix))) return std::nullopt;
  std::size_t start = 0;
  for (int field = 0; field < 4; ++field) {
    start = line.find('\t', start);
    if (start == std::string_view::npos) return std::nullopt;
    ++start;
  }
  const std::string expiry(line.substr(start, line.find('\t', start) - start));
  try {
    std::size_t used = 0;
    const long long seconds = std::stoll(expiry, &used);
    if (used != expiry.size()) return std::nullopt;
    return seconds;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool Lasting(long long expiry) {
  return expiry > static_cast<long long>(std::time(nullptr));
}

}  // namespace

CookieKeeper::CookieKeeper(CookieStore& store, std::filesystem::path file)
    : store_(store), file_(std::move(file)) {
  Load();
  store_.SetChangeListener([this] {
    {
      const std::lock_guard lock(mutex_);
      changed_ = true;
    }
    wake_.notify_one();
  });
  writer_ = std::thread([this] { WriteWhenChanged(); });
}

CookieKeeper::~CookieKeeper() {
  store_.SetChangeListener({});
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  writer_.join();
  WriteIfChanged();
}

std::optional<DurableError> CookieKeeper::lastError() const {
  const std::lock_guard lock(mutex_);
  return lastError_;
}

void CookieKeeper::Load() {
  std::ifstream in(file_, std::ios::binary);
  if (!in) return;
  // Only its user may read the cookies, also when an older file was made with wider bits.
  MakeOwnerOnly(file_);
  std::ostringstream contents;
  contents << in.rdbuf();
  written_ = contents.str();
  std::istringstream lines(written_);
  for (std::string line; std::getline(lines, line);) {
    if (line.ends_with('\r')) line.pop_back();
    // Expired cookies, and session cookies that a hand put here, stay behind.
    const std::optional<long long> expiry = ExpiryOf(line);
    if (expiry && Lasting(*expiry)) store_.AddCookieLine(line);
  }
}

void CookieKeeper::WriteWhenChanged() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return changed_ || stopping_; });
    if (stopping_) return;
    // The rest of a burst of changes joins this write; the end of the keeper cuts it short.
    if (wake_.wait_for(lock, kWritePause, [this] { return stopping_; })) return;
    changed_ = false;
    lock.unlock();
    WriteIfChanged();
    lock.lock();
  }
}

void CookieKeeper::WriteIfChanged() {
  std::string contents(kFileHeader);
  for (const std::string& line : store_.CookieLines()) {
    const std::optional<long long> expiry = ExpiryOf(line);
    if (expiry && Lasting(*expiry)) contents += line + "\n";
  }
  // Only this thread, or the destructor after it, writes: written_ needs no lock.
  if (contents == written_) return;
  std::optional<DurableError> error;
  std::error_code folderError;
  std::filesystem::create_directories(FolderOf(file_), folderError);
  if (folderError) {
    error = DurableError{DurableStep::Create, folderError.value(), FolderOf(file_)};
  } else {
    error = ReplaceFileDurably(file_, contents, kOwnerOnly);
  }
  if (!error) written_ = std::move(contents);
  const std::lock_guard lock(mutex_);
  lastError_ = std::move(error);
}

}  // namespace vantrel
