#pragma once
// The downloads list on disk: a versioned JSON file in the user's data folder. A file that
// cannot be read as this version is moved aside, never trusted and never overwritten.

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

#include "app/downloads/download_entry.h"
#include "download/durable_file.h"

namespace vantrel {

struct LoadedDownloadList {
  std::vector<DownloadEntry> entries;
  // Where a damaged or newer-format file was moved; empty when none was.
  QString setAside;
  // What the disk showed changed an entry (a download that had finished, a record left
  // behind): the file should be written back.
  bool corrected = false;
};

// "<data folder>/downloads.json".
QString DownloadListPath(const QString& dataFolder);

// Reads the list and checks it against the disk. A download that was under way comes back
// paused, or finished when its file is there whole and its partial file is not (the
// program ended between the file's rename and the list's write); the record of a finished
// file is removed when no partial file is left to need it; an entry is marked missing
// only when neither its file nor its partial file is there. A missing list is an empty one.
LoadedDownloadList LoadDownloadList(const QString& path);

QByteArray DownloadListBytes(const std::vector<DownloadEntry>& entries);
// Atomically and durably; the folder is made when it is missing. None when it was written.
std::optional<DurableError> WriteDownloadList(const QString& path, const std::vector<DownloadEntry>& entries);
// The same, true when it was written.
bool SaveDownloadList(const QString& path, const std::vector<DownloadEntry>& entries);

}  // namespace vantrel
