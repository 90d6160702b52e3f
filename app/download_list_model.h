#pragma once
// The downloads list as a model: one row per download, newest first. Its rows change only
// by what the downloads push (update) and by what the user does to the list.

#include <QAbstractListModel>

#include <vector>

#include "app/download_entry.h"

namespace vantrel {

class DownloadListModel : public QAbstractListModel {
  Q_OBJECT

 public:
  // The whole entry of a row, as a const DownloadEntry*.
  static constexpr int EntryRole = Qt::UserRole + 1;

  explicit DownloadListModel(QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;

  // Replaces every row (a list loaded from disk).
  void reset(std::vector<DownloadEntry> entries);
  // Puts a new download at the top.
  void prepend(DownloadEntry entry);
  // The download's status changed.
  void update(DownloadId id, const DownloadStatus& status);
  void setMissing(DownloadId id, bool missing);
  // Where the file is fetched from now (a newer address for the same file).
  void setAddress(DownloadId id, const QByteArray& url, const QString& page);
  void remove(DownloadId id);
  void setSpeedLimit(DownloadId id, std::uint64_t bytesPerSecond);
  // Shown in the row, not kept.
  void setCheckVerdict(DownloadId id, const QString& verdict);

  // -1 when the list has no such download.
  int rowOf(DownloadId id) const;
  const DownloadEntry* find(DownloadId id) const;
  const DownloadEntry& at(int row) const { return entries_[static_cast<std::size_t>(row)]; }
  const std::vector<DownloadEntry>& entries() const { return entries_; }
  // One above the highest id in the list.
  DownloadId nextId() const;

 signals:
  // Anything that the kept list holds changed.
  void changed();

 private:
  void rowChanged(int row);

  std::vector<DownloadEntry> entries_;
};

}  // namespace vantrel
