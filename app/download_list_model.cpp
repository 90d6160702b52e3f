/*
 * Keeps the downloads in a vector with row 0 as the newest, and finds rows by id with a linear
 * scan. Each mutator looks up the row by id and returns without effect when no row has it. A
 * mutator emits dataChanged for the views and changed() for anything that keeps the list, while
 * reset, prepend and remove wrap their edits in Qt's begin/end notifications so views never see a
 * half-changed vector.
 */
#include "app/download_list_model.h"

#include <algorithm>

#include "app/download_state_text.h"

namespace vantrel {

DownloadListModel::DownloadListModel(QObject* parent) : QAbstractListModel(parent) {}

int DownloadListModel::rowCount(const QModelIndex& parent) const {
  // A flat list: only the invisible root has rows, and a valid parent index has none.
  return parent.isValid() ? 0 : static_cast<int>(entries_.size());
}

QVariant DownloadListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const DownloadEntry& entry = at(index.row());
  switch (role) {
    case Qt::DisplayRole:
      return FileNameOf(entry);
    case Qt::ToolTipRole:
      return entry.target;
    case Qt::AccessibleTextRole:
      return FileNameOf(entry) + QStringLiteral("，") + StateText(entry);
    case EntryRole:
      // The pointer points into entries_, so it stays valid only until the next reset, prepend or
      // remove, because those shift or reallocate the vector.
      return QVariant::fromValue(static_cast<const void*>(&entry));
    default:
      return {};
  }
}

void DownloadListModel::reset(std::vector<DownloadEntry> entries) {
  beginResetModel();
  entries_ = std::move(entries);
  endResetModel();
  emit changed();
}

void DownloadListModel::prepend(DownloadEntry entry) {
  beginInsertRows({}, 0, 0);
  entries_.insert(entries_.begin(), std::move(entry));
  endInsertRows();
  emit changed();
}

void DownloadListModel::update(DownloadId id, const DownloadStatus& status) {
  const int row = rowOf(id);
  if (row < 0) return;
  DownloadEntry& entry = entries_[static_cast<std::size_t>(row)];
  const DownloadState before = entry.status.state;
  entry.status = status;
  // The end time is stamped only on a change into a state that is neither active nor paused. For
  // example, Downloading to Finished sets it, Finished pushed again leaves it alone, and
  // Downloading to Paused leaves it alone.
  if (status.state != before && !IsActive(status.state) && status.state != DownloadState::Paused) {
    entry.ended = QDateTime::currentDateTimeUtc();
  }
  // A download that runs again has its file (or makes it anew).
  if (IsActive(status.state) || status.state == DownloadState::Finished) entry.missing = false;
  rowChanged(row);
}

void DownloadListModel::setMissing(DownloadId id, bool missing) {
  const int row = rowOf(id);
  if (row < 0 || entries_[static_cast<std::size_t>(row)].missing == missing) return;
  entries_[static_cast<std::size_t>(row)].missing = missing;
  rowChanged(row);
}

void DownloadListModel::setAddress(DownloadId id, const QByteArray& url, const QString& page) {
  const int row = rowOf(id);
  if (row < 0) return;
  DownloadEntry& entry = entries_[static_cast<std::size_t>(row)];
  entry.url = url;
  // The url is always replaced, but an empty page keeps the page already stored.
  if (!page.isEmpty()) entry.page = page;
  rowChanged(row);
}

void DownloadListModel::setSpeedLimit(DownloadId id, std::uint64_t bytesPerSecond) {
  const int row = rowOf(id);
  if (row < 0) return;
  entries_[static_cast<std::size_t>(row)].speedLimit = bytesPerSecond;
  rowChanged(row);
}

void DownloadListModel::setCheckVerdict(DownloadId id, const QString& verdict) {
  const int row = rowOf(id);
  if (row < 0) return;
  entries_[static_cast<std::size_t>(row)].checkVerdict = verdict;
  // Goes around rowChanged on purpose: the verdict is not kept, so changed() is not emitted and
  // nothing is marked for saving.
  const QModelIndex changedIndex = index(row);
  emit dataChanged(changedIndex, changedIndex);
}

void DownloadListModel::remove(DownloadId id) {
  const int row = rowOf(id);
  if (row < 0) return;
  beginRemoveRows({}, row, row);
  entries_.erase(entries_.begin() + row);
  endRemoveRows();
  emit changed();
}

int DownloadListModel::rowOf(DownloadId id) const {
  const auto found = std::find_if(entries_.begin(), entries_.end(), [id](const DownloadEntry& e) { return e.id == id; });
  return found == entries_.end() ? -1 : static_cast<int>(found - entries_.begin());
}

const DownloadEntry* DownloadListModel::find(DownloadId id) const {
  const int row = rowOf(id);
  return row < 0 ? nullptr : &entries_[static_cast<std::size_t>(row)];
}

DownloadId DownloadListModel::nextId() const {
  DownloadId next = 1;
  // Ids {3, 7} give 8, and an empty list gives 1. If the highest id has been removed, its number
  // is handed out again.
  for (const DownloadEntry& entry : entries_) next = std::max(next, entry.id + 1);
  return next;
}

void DownloadListModel::rowChanged(int row) {
  const QModelIndex changedIndex = index(row);
  emit dataChanged(changedIndex, changedIndex);
  emit changed();
}

}  // namespace vantrel
