/*
 * Keeps the download entries behind a list view, newest row first, while entries_ holds them
 * oldest first, so adding a row is a push_back and leaves every other slot where it was. slots_
 * maps an id to its index in entries_, tally_ counts finished, running and continuable entries,
 * and names_ counts rows per file name. Every edit of an entry is wrapped in count(-1) and
 * count(+1), so the tallies follow its new state. changed() is emitted only when something kept in
 * the list changed; a change that only affects display just refreshes the row.
 */
#include "app/downloads/download_list_model.h"

#include <QFileInfo>

#include <algorithm>

#include "app/downloads/download_state_text.h"

namespace vantrel {

DownloadListModel::DownloadListModel(QObject* parent) : QAbstractListModel(parent) {}

int DownloadListModel::rowCount(const QModelIndex& parent) const {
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
      return QVariant::fromValue(entry);
    case NameSharedRole:
      return nameShared(entry);
    default:
      return {};
  }
}

// The input is stored reversed, so the view's row order matches the input's order. nextId_ ends
// one past the highest id; for ids 3 and 7 it becomes 8.
void DownloadListModel::reset(std::vector<DownloadEntry> entries) {
  beginResetModel();
  entries_.assign(std::make_move_iterator(entries.rbegin()), std::make_move_iterator(entries.rend()));
  slots_.clear();
  tally_ = {};
  names_.clear();
  nextId_ = 1;
  for (std::size_t slot = 0; slot < entries_.size(); ++slot) {
    slots_[entries_[slot].id] = slot;
    count(entries_[slot], +1);
    countName(entries_[slot], +1);
    nextId_ = std::max(nextId_, entries_[slot].id + 1);
  }
  endResetModel();
  emit changed();
}

// Pushed at the back of entries_ but shown as row 0; earlier slots do not move, so slots_ needs no
// other update.
void DownloadListModel::prepend(DownloadEntry entry) {
  beginInsertRows({}, 0, 0);
  slots_[entry.id] = entries_.size();
  count(entry, +1);
  const bool sharing = countName(entry, +1);
  nextId_ = std::max(nextId_, entry.id + 1);
  entries_.push_back(std::move(entry));
  endInsertRows();
  // A row of the same name shows its folder from now on.
  if (sharing) nameSharingChanged();
  emit changed();
}

void DownloadListModel::update(DownloadId id, const DownloadStatus& status) {
  DownloadEntry* entry = entryOf(id);
  if (!entry) return;
  count(*entry, -1);
  const DownloadState before = entry->status.state;
  const bool wasMissing = entry->missing;
  entry->status = status;
  // Any change of state clears the note.
  if (status.state != before) entry->note.clear();
  // The end time is stamped when the state changes to one that is neither active nor Paused.
  if (status.state != before && !IsActive(status.state) && status.state != DownloadState::Paused) {
    entry->ended = QDateTime::currentDateTimeUtc();
  }
  // A download that runs again has its file (or makes it anew).
  if (IsActive(status.state) || status.state == DownloadState::Finished) entry->missing = false;
  count(*entry, +1);
  // Progress alone refreshes the row without changed(), so the list is not rewritten for each byte
  // count.
  rowChanged(*entry, status.state != before || entry->missing != wasMissing);
}

void DownloadListModel::setMissing(DownloadId id, bool missing) {
  DownloadEntry* entry = entryOf(id);
  if (!entry || entry->missing == missing) return;
  count(*entry, -1);
  entry->missing = missing;
  count(*entry, +1);
  rowChanged(*entry, true);
}

void DownloadListModel::setNote(DownloadId id, const QString& note) {
  DownloadEntry* entry = entryOf(id);
  if (!entry) return;
  entry->note = note;
  rowChanged(*entry, false);
}

void DownloadListModel::setAddress(DownloadId id, const QByteArray& url, const QString& page) {
  DownloadEntry* entry = entryOf(id);
  if (!entry) return;
  entry->url = url;
  // An empty page keeps the page already stored.
  if (!page.isEmpty()) entry->page = page;
  rowChanged(*entry, true);
}

void DownloadListModel::setSpeedLimit(DownloadId id, std::uint64_t bytesPerSecond) {
  DownloadEntry* entry = entryOf(id);
  if (!entry) return;
  entry->speedLimit = bytesPerSecond;
  rowChanged(*entry, true);  // kept with the download in the list
}

void DownloadListModel::setCheckVerdict(DownloadId id, const QString& verdict) {
  DownloadEntry* entry = entryOf(id);
  if (!entry) return;
  entry->checkVerdict = verdict;
  rowChanged(*entry, false);
}

void DownloadListModel::remove(DownloadId id) {
  const auto found = slots_.find(id);
  if (found == slots_.end()) return;
  const std::size_t slot = found->second;
  const int row = rowOfSlot(slot);
  beginRemoveRows({}, row, row);
  count(entries_[slot], -1);
  const bool sharing = countName(entries_[slot], -1);
  slots_.erase(found);
  entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(slot));
  // Erasing shifts later slots down by one, so their ids are mapped again; removing slot 2 of 5
  // moves slots 3 and 4 to 2 and 3.
  for (std::size_t later = slot; later < entries_.size(); ++later) slots_[entries_[later].id] = later;
  endRemoveRows();
  // A name that two rows shared is one row's alone now.
  if (sharing) nameSharingChanged();
  emit changed();
}

int DownloadListModel::rowOf(DownloadId id) const {
  const auto found = slots_.find(id);
  return found == slots_.end() ? -1 : rowOfSlot(found->second);
}

const DownloadEntry* DownloadListModel::find(DownloadId id) const {
  const auto found = slots_.find(id);
  return found == slots_.end() ? nullptr : &entries_[found->second];
}

DownloadEntry* DownloadListModel::entryOf(DownloadId id) {
  const auto found = slots_.find(id);
  return found == slots_.end() ? nullptr : &entries_[found->second];
}

bool DownloadListModel::nameShared(const DownloadEntry& entry) const {
  return names_.value(QFileInfo(entry.target).fileName()) > 1;
}

DownloadId DownloadListModel::nextId() const {
  return nextId_;
}

// Callers pair -1 before an edit with +1 after it, or the tallies drift.
void DownloadListModel::count(const DownloadEntry& entry, int sign) {
  tally_.finished += entry.status.state == DownloadState::Finished ? sign : 0;
  tally_.running += IsActive(entry.status.state) ? sign : 0;
  tally_.toContinue += CanContinue(entry) ? sign : 0;
}

// True only when the count goes from 1 to 2 or from 2 to 1, the moments when nameShared flips for
// that name; a third row of the same name returns false.
bool DownloadListModel::countName(const DownloadEntry& entry, int sign) {
  const QString name = QFileInfo(entry.target).fileName();
  int& rows = names_[name];
  rows += sign;
  const bool sharedChanged = (sign > 0 && rows == 2) || (sign < 0 && rows == 1);
  if (rows <= 0) names_.remove(name);
  return sharedChanged;
}

// Refreshes NameSharedRole on every row rather than looking for the rows with that name.
void DownloadListModel::nameSharingChanged() {
  if (!entries_.empty()) emit dataChanged(index(0), index(rowCount() - 1), {NameSharedRole});
}

// The slot comes from the entry's address, so `entry` must be a reference into entries_, not a
// copy.
void DownloadListModel::rowChanged(const DownloadEntry& entry, bool kept) {
  const QModelIndex changedIndex = index(rowOfSlot(static_cast<std::size_t>(&entry - entries_.data())));
  emit dataChanged(changedIndex, changedIndex);
  if (kept) emit changed();
}

}  // namespace vantrel
