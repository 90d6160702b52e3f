#pragma once
// The downloads list on disk: a versioned JSON file in the user's data folder. A file that
// cannot be read as this version is moved aside, never trusted and never overwritten.

#include <QByteArray>
#include <QString>

#include <vector>

#include "app/download_entry.h"

namespace vantrel {

struct LoadedDownloadList {
  std::vector<DownloadEntry> entries;
  // Where a damaged or newer-format file was moved; empty when none was.
  QString setAside;
};

// "<data folder>/downloads.json".
QString DownloadListPath(const QString& dataFolder);

// Reads the list. Downloads that were under way come back paused; an entry whose file or
// partial file is gone is marked missing. A missing file is an empty list.
LoadedDownloadList LoadDownloadList(const QString& path);

QByteArray DownloadListBytes(const std::vector<DownloadEntry>& entries);
// Atomically and durably.
bool SaveDownloadList(const QString& path, const std::vector<DownloadEntry>& entries);

}  // namespace vantrel
