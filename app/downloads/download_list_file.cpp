/*
 * Converts the downloads list between DownloadEntry values and a versioned JSON document, and
 * checks loaded entries against what is on disk. Loading reads the file and checks its format, its
 * version and then each entry in turn; when any check fails, the whole file is renamed aside and
 * the list starts empty rather than partly filled. Each accepted entry then goes through
 * BringBack, whose report of a change tells the caller to write the list back. Saving builds the
 * same document and hands its bytes to ReplaceFileDurably once the folder exists. States and end
 * codes are stored by name through the two tables, so writing and reading stay in step only while
 * each value has its entry there.
 */
#include "app/downloads/download_list_file.h"
#include "app/downloads/partial_path.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <string>

#include "app/local_path.h"
#include "download/durable_file.h"
#include "download/resume_record.h"

namespace vantrel {
namespace {

// Only a file whose "version" equals this is read; a higher one is set aside as "newer", any other
// as "damaged".
constexpr int kVersion = 1;
constexpr char kFormat[] = "vantrel-downloads";

// States by name, so that the file does not depend on the order of the enum.
constexpr std::pair<DownloadState, const char*> kStateNames[] = {
    {DownloadState::Queued, "queued"},   {DownloadState::Connecting, "connecting"},
    {DownloadState::Transferring, "transferring"}, {DownloadState::WaitingToRetry, "waiting-to-retry"},
    {DownloadState::Paused, "paused"},   {DownloadState::Finished, "finished"},
    {DownloadState::Failed, "failed"},   {DownloadState::Cancelled, "cancelled"},
};

// How a download ended, by name for the same reason.
constexpr std::pair<DownloadCode, const char*> kCodeNames[] = {
    {DownloadCode::Saved, "saved"},
    {DownloadCode::Cancelled, "cancelled"},
    {DownloadCode::Stopped, "stopped"},
    {DownloadCode::AlreadyRunning, "already-running"},
    {DownloadCode::NotWebAddress, "not-web-address"},
    {DownloadCode::TooManyRedirects, "too-many-redirects"},
    {DownloadCode::ConnectFailed, "connect-failed"},
    {DownloadCode::TimedOut, "timed-out"},
    {DownloadCode::ConnectionLost, "connection-lost"},
    {DownloadCode::Stalled, "stalled"},
    {DownloadCode::CertificateNotTrusted, "certificate-not-trusted"},
    {DownloadCode::ServerBusy, "server-busy"},
    {DownloadCode::HttpStatus, "http-status"},
    {DownloadCode::WrongRange, "wrong-range"},
    {DownloadCode::ShortBody, "short-body"},
    {DownloadCode::LengthMismatch, "length-mismatch"},
    {DownloadCode::FileChanged, "file-changed"},
    {DownloadCode::NotEnoughSpace, "not-enough-space"},
    {DownloadCode::DiskFull, "disk-full"},
    {DownloadCode::WriteFailed, "write-failed"},
    {DownloadCode::PartialFileDeleted, "partial-file-deleted"},
    {DownloadCode::LengthChanged, "length-changed"},
    {DownloadCode::SetupFailed, "setup-failed"},
    {DownloadCode::NotAFile, "not-a-file"},
    {DownloadCode::AddressExpired, "address-expired"},
    {DownloadCode::PageUnreachable, "page-unreachable"},
    {DownloadCode::NoAddressOnPage, "no-address-on-page"},
};

// Linear search over the table; a code that is not in it is written as an empty name, which
// CodeNamed reads back as no code.
QString CodeName(DownloadCode code) {
  for (const auto& [value, name] : kCodeNames) {
    if (value == code) return QLatin1String(name);
  }
  return {};
}

// Exact, case-sensitive match; unknown text gives nullopt, and the entry then loads without a
// result.
std::optional<DownloadCode> CodeNamed(const QString& text) {
  for (const auto& [value, name] : kCodeNames) {
    if (text == QLatin1String(name)) return value;
  }
  return std::nullopt;
}

// A state missing from kStateNames would be written as an empty name, and FromJson rejects that,
// which sets the whole file aside on the next load.
QString StateName(DownloadState state) {
  for (const auto& [value, name] : kStateNames) {
    if (value == state) return QLatin1String(name);
  }
  return {};
}

std::optional<DownloadState> StateNamed(const QString& text) {
  for (const auto& [value, name] : kStateNames) {
    if (text == QLatin1String(name)) return value;
  }
  return std::nullopt;
}

// Optional fields are written only when set; FromJson's defaults (no end time, false, 0) bring
// back the unset ones. The `missing` flag is not written, because BringBack works it out again
// from the disk.
QJsonObject ToJson(const DownloadEntry& entry) {
  const DownloadStatus& status = entry.status;
  QJsonObject object{
      {"id", static_cast<qint64>(entry.id)},
      // Latin-1 carries the address's bytes through JSON one for one.
      {"url", QString::fromLatin1(entry.url)},
      {"page", entry.page},
      {"target", entry.target},
      {"state", StateName(status.state)},
      {"done", static_cast<qint64>(status.done)},
      {"total", static_cast<qint64>(status.total)},
      {"breaks", status.breaks},
      {"added", entry.added.toMSecsSinceEpoch()},
  };
  if (entry.ended.isValid()) object.insert("ended", entry.ended.toMSecsSinceEpoch());
  if (status.startsOver) object.insert("startsOver", true);
  if (entry.speedLimit > 0) object.insert("speedLimit", static_cast<qint64>(entry.speedLimit));
  // A result is kept only for a failed download, so a paused or finished one loads without one.
  if (status.result && status.state == DownloadState::Failed) {
    object.insert("result", QJsonObject{{"code", CodeName(status.result->code)},
                                        {"detail", QString::fromStdString(status.result->detail)},
                                        {"systemError", status.result->systemError}});
  }
  return object;
}

// Returns nullopt for an unknown state, an id below 1, or an empty or relative target, and
// LoadDownloadList then sets the whole file aside. Other fields fall back to defaults instead.
std::optional<DownloadEntry> FromJson(const QJsonObject& object) {
  const auto state = StateNamed(object.value("state").toString());
  const qint64 id = object.value("id").toInteger(-1);
  const QString target = object.value("target").toString();
  // For example, "id": 0 or "target": "downloads/a.zip" fails here.
  if (!state || id <= 0 || target.isEmpty() || !QFileInfo(target).isAbsolute()) return std::nullopt;
  DownloadEntry entry;
  entry.id = static_cast<DownloadId>(id);
  entry.url = object.value("url").toString().toLatin1();
  entry.page = object.value("page").toString();
  entry.target = target;
  entry.status.state = *state;
  entry.status.done = static_cast<std::uint64_t>(std::max<qint64>(0, object.value("done").toInteger()));
  // -1 when absent means the size is unknown; BringBack never treats a file as whole while total
  // is negative.
  entry.status.total = object.value("total").toInteger(-1);
  entry.status.breaks = object.value("breaks").toInt();
  // A missing "added" gives the start of the epoch.
  entry.added = QDateTime::fromMSecsSinceEpoch(object.value("added").toInteger(), Qt::UTC);
  if (object.contains("ended")) entry.ended = QDateTime::fromMSecsSinceEpoch(object.value("ended").toInteger(), Qt::UTC);
  const QJsonObject result = object.value("result").toObject();
  // A reason this program does not know is left out; the state says enough.
  if (const auto code = CodeNamed(result.value("code").toString())) {
    entry.status.result =
        DownloadResult{*code, result.value("detail").toString().toStdString(), result.value("systemError").toInt()};
  }
  entry.status.startsOver = object.value("startsOver").toBool();
  entry.speedLimit = static_cast<std::uint64_t>(std::max<qint64>(0, object.value("speedLimit").toInteger()));
  return entry;
}

// The resume record's path is derived from the partial file's path, converted to a filesystem path
// and back.
QString RecordPathOf(const QString& partial) {
  return FromLocalPath(ResumeRecordPath(LocalPath(partial)));
}

// What a run that ended meanwhile left of an entry: nothing runs at start, a file that
// finished after the list was last written is finished, and a file that went away is said
// to be gone. True when the entry changed.
bool BringBack(DownloadEntry& entry) {
  DownloadStatus& status = entry.status;
  const DownloadState before = status.state;
  // Any state IsActive counts becomes Paused first, so the check below also catches a download
  // that was running when the program ended.
  if (IsActive(status.state)) status.state = DownloadState::Paused;
  const QFileInfo target(entry.target);
  const QString partial = PartialPathOf(entry.target);
  const bool partialThere = QFileInfo::exists(partial);
  // Example: total 1000, a file of 1000 bytes at the target and no partial file, so the entry
  // becomes Finished with done 1000. A size of 999 leaves it Paused.
  const bool wholeThere = target.isFile() && status.total >= 0 && target.size() == status.total;
  if ((status.state == DownloadState::Paused || status.state == DownloadState::Failed) && !partialThere && wholeThere) {
    status.state = DownloadState::Finished;
    status.done = static_cast<std::uint64_t>(status.total);
    status.result.reset();
    status.startsOver = false;
    // An end time that was already kept wins; otherwise the file's last-modified time is used.
    if (!entry.ended.isValid()) entry.ended = target.lastModified().toUTC();
  }
  // Only a change of state counts here, because `missing` is not written to the file.
  bool changed = status.state != before;
  switch (status.state) {
    case DownloadState::Finished:
      entry.missing = !target.exists();
      // The record outlived its partial file: nothing is left for it to describe.
      if (!entry.missing && !partialThere && QFile::remove(RecordPathOf(partial))) changed = true;
      break;
    case DownloadState::Paused:
    case DownloadState::Failed:
      // Bytes were done but the partial file holding them is gone. With done 0 nothing was lost,
      // so the entry is not marked missing.
      entry.missing = status.done > 0 && !partialThere;
      break;
    default:
      break;
  }
  return changed;
}

// Renames to "<path>.<why>-yyyyMMdd-hhmmss" in UTC, adding -2, -3 and so on while the name is
// taken; returns the new path, or empty when the rename fails.
QString SetAside(const QString& path, const QString& why) {
  const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-hhmmss"));
  QString aside = QStringLiteral("%1.%2-%3").arg(path, why, stamp);
  for (int n = 2; QFileInfo::exists(aside); ++n) aside = QStringLiteral("%1.%2-%3-%4").arg(path, why, stamp).arg(n);
  return QFile::rename(path, aside) ? aside : QString();
}

}  // namespace

QString DownloadListPath(const QString& dataFolder) {
  return QDir(dataFolder).filePath(QStringLiteral("downloads.json"));
}

// A file that cannot be opened, a missing one included, gives an empty list with nothing set
// aside.
LoadedDownloadList LoadDownloadList(const QString& path) {
  LoadedDownloadList loaded;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return loaded;
  QJsonParseError error;
  const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
  file.close();
  const QJsonObject root = document.object();
  // Any of these failing means the file is not a list this program wrote, so it is set aside as
  // damaged.
  if (error.error != QJsonParseError::NoError || !document.isObject() || root.value("format").toString() != kFormat ||
      !root.value("version").isDouble() || !root.value("downloads").isArray()) {
    loaded.setAside = SetAside(path, QStringLiteral("damaged"));
    return loaded;
  }
  const int version = root.value("version").toInt();
  if (version != kVersion) {
    // A newer program wrote it: this one cannot know what it would lose by rewriting it.
    loaded.setAside = SetAside(path, version > kVersion ? QStringLiteral("newer") : QStringLiteral("damaged"));
    return loaded;
  }
  const QJsonArray downloads = root.value("downloads").toArray();
  loaded.entries.reserve(static_cast<std::size_t>(downloads.size()));
  for (const QJsonValue& value : downloads) {
    std::optional<DownloadEntry> entry = FromJson(value.toObject());
    // One bad entry drops the entries already read, so the list is never loaded in part.
    if (!entry) {
      loaded.entries.clear();
      loaded.setAside = SetAside(path, QStringLiteral("damaged"));
      return loaded;
    }
    // One corrected entry is enough for the whole list to be written back.
    loaded.corrected |= BringBack(*entry);
    loaded.entries.push_back(std::move(*entry));
  }
  return loaded;
}

// Entries are written in the order given, as indented JSON wrapped in the format name and version.
QByteArray DownloadListBytes(const std::vector<DownloadEntry>& entries) {
  QJsonArray downloads;
  for (const DownloadEntry& entry : entries) downloads.append(ToJson(entry));
  return QJsonDocument(QJsonObject{{"format", kFormat}, {"version", kVersion}, {"downloads", downloads}})
      .toJson(QJsonDocument::Indented);
}

// Making the folder comes first; if that fails, the error names the Create step and the folder.
// Otherwise the result is whatever ReplaceFileDurably returns.
std::optional<DurableError> WriteDownloadList(const QString& path, const std::vector<DownloadEntry>& entries) {
  const std::filesystem::path file = LocalPath(path);
  std::error_code folderError;
  std::filesystem::create_directories(FolderOf(file), folderError);
  if (folderError) return DurableError{DurableStep::Create, folderError.value(), FolderOf(file)};
  const QByteArray bytes = DownloadListBytes(entries);
  return ReplaceFileDurably(file, std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}

// Reduces WriteDownloadList's error to a bool; the error's details are dropped.
bool SaveDownloadList(const QString& path, const std::vector<DownloadEntry>& entries) {
  return !WriteDownloadList(path, entries);
}

}  // namespace vantrel
