#pragma once
// The downloads list as a model: one row per download, newest first. Its rows change only
// by what the downloads push (update) and by what the user does to the list.

#include <QAbstractListModel>
#include <QHash>

#include <unordered_map>
#include <vector>

#include "app/downloads/download_entry.h"

namespace vantrel {

class DownloadListModel : public QAbstractListModel {
  Q_OBJECT

 public:
  // A copy of the row's whole entry, as a DownloadEntry.
  static constexpr int EntryRole = Qt::UserRole + 1;
  // Whether another row has a file of the same name (in another folder), as a bool: the
  // row then shows its folder too.
  static constexpr int NameSharedRole = Qt::UserRole + 2;

  // How many rows are in each kind of state, kept as rows change: what the actions for the
  // whole list need without walking it.
  struct Tally {
    int finished = 0;   // Finished
    int running = 0;    // IsActive
    int toContinue = 0; // CanContinue
  };

  explicit DownloadListModel(QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;

  // Replaces every row (a list loaded from disk, newest first).
  void reset(std::vector<DownloadEntry> entries);
  // Puts a new download at the top.
  void prepend(DownloadEntry entry);
  // The download's status changed.
  void update(DownloadId id, const DownloadStatus& status);
  void setMissing(DownloadId id, bool missing);
  // A word shown in the row until its state changes.
  void setNote(DownloadId id, const QString& note);
  // Where the file is fetched from now (a newer address for the same file).
  void setAddress(DownloadId id, const QByteArray& url, const QString& page);
  void remove(DownloadId id);
  void setSpeedLimit(DownloadId id, std::uint64_t bytesPerSecond);
  // Shown in the row, not kept.
  void setCheckVerdict(DownloadId id, const QString& verdict);

  // -1 when the list has no such download.
  int rowOf(DownloadId id) const;
  // Null when the list has no such download; good until the list next changes.
  const DownloadEntry* find(DownloadId id) const;
  const DownloadEntry& at(int row) const { return entries_[slotOf(row)]; }
  // Every row, oldest first.
  const std::vector<DownloadEntry>& entries() const { return entries_; }
  // Every row as the list shows it, newest first.
  std::vector<DownloadEntry> newestFirst() const { return {entries_.rbegin(), entries_.rend()}; }
  const Tally& tally() const { return tally_; }
  bool nameShared(const DownloadEntry& entry) const;
  // One above the highest id in the list.
  DownloadId nextId() const;

 signals:
  // What the kept list must hold changed: a row came or went, or a row's state, address or
  // presence on disk changed. Not the bytes of a running download: its record keeps them.
  void changed();

 private:
  std::size_t slotOf(int row) const { return entries_.size() - 1 - static_cast<std::size_t>(row); }
  int rowOfSlot(std::size_t slot) const { return static_cast<int>(entries_.size() - 1 - slot); }
  DownloadEntry* entryOf(DownloadId id);
  // Adds (+1) or takes away (-1) what the entry counts for in the tally.
  void count(const DownloadEntry& entry, int sign);
  // The same for the names; true when whether its name is shared changed.
  bool countName(const DownloadEntry& entry, int sign);
  void nameSharingChanged();
  void rowChanged(const DownloadEntry& entry, bool kept);

  // Oldest first, so that a new row takes no other row's place.
  std::vector<DownloadEntry> entries_;
  std::unordered_map<DownloadId, std::size_t> slots_;
  Tally tally_;
  QHash<QString, int> names_;  // file name -> rows with it
  DownloadId nextId_ = 1;
};

}  // namespace vantrel

Q_DECLARE_METATYPE(vantrel::DownloadEntry)
