/*
 * Holds login1 sleep inhibitors on the system bus while download bytes flow and the list's setting
 * allows it, and lets them go when either stops. Model changes and the list's holdsSleepChanged
 * signal all lead to follow(), which sets wanted_ and either asks take() for the block and delay
 * locks or drops both descriptors. take() sends an asynchronous Inhibit call and keeps the
 * returned descriptor only if wanted_ is still true when the answer comes. PrepareForSleep,
 * subscribed on the first take, makes the list write its records before the delay lock is dropped;
 * on wake, the list is woken and follow() asks again.
 */
#include "app/desktop/sleep_inhibitor_freedesktop.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

#include "app/downloads/download_list.h"
#include "app/downloads/overall_progress.h"

namespace vantrel {
namespace {

const QString kService = QStringLiteral("org.freedesktop.login1");
const QString kPath = QStringLiteral("/org/freedesktop/login1");
const QString kManager = QStringLiteral("org.freedesktop.login1.Manager");

}  // namespace

SleepInhibitor::SleepInhibitor(DownloadList* list, QObject* parent) : QObject(parent), list_(list) {
  DownloadListModel* model = list_->model();
  connect(model, &QAbstractItemModel::dataChanged, this, &SleepInhibitor::follow);
  connect(model, &QAbstractItemModel::rowsRemoved, this, &SleepInhibitor::follow);
  connect(model, &QAbstractItemModel::rowsInserted, this, &SleepInhibitor::follow);
  connect(model, &QAbstractItemModel::modelReset, this, &SleepInhibitor::follow);
  connect(list_, &DownloadList::holdsSleepChanged, this, &SleepInhibitor::setEnabled);
  // The setting is read before the first follow(), so a list that holds no sleep never reaches the
  // bus.
  enabled_ = list_->holdsSleep();
  follow();
}

void SleepInhibitor::setEnabled(bool enabled) {
  enabled_ = enabled;
  follow();
}

void SleepInhibitor::follow() {
  // Kept in a member so an Inhibit answer that arrives later can check whether the lock is still
  // wanted.
  wanted_ = enabled_ && OverallProgressOf(*list_->model()).bytesFlow;
  if (wanted_) {
    take(block_);
    // Once PrepareForSleep(true) has come, the delay has been given up so the machine can sleep,
    // and taking it again would hold that sleep back.
    if (!sleeping_) take(delay_);
  } else {
    // An inhibitor ends with the last copy of its descriptor.
    block_.held = QDBusUnixFileDescriptor();
    delay_.held = QDBusUnixFileDescriptor();
  }
}

void SleepInhibitor::take(Lock& lock) {
  // follow() runs on every dataChanged, so a lock that is held or already asked for is skipped: at
  // most one Inhibit call per lock is under way.
  if (lock.held.isValid() || lock.asking) return;
  // The bus is reached when bytes first flow, not at start.
  QDBusConnection bus = QDBusConnection::systemBus();
  if (!bus.isConnected()) return;
  if (!listening_) {
    listening_ = true;
    bus.connect(kService, kPath, kManager, QStringLiteral("PrepareForSleep"), this, SLOT(onPrepareForSleep(bool)));
  }
  QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kManager, QStringLiteral("Inhibit"));
  // login1's Inhibit takes what, who, why and mode, in that order; mode is "block" or "delay" from
  // the lock.
  call << QStringLiteral("sleep") << QStringLiteral("Vantrel") << QStringLiteral("正在下载文件") << lock.mode;
  lock.asking = true;
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
  // The lock reference is block_ or delay_, members of this; the watcher is a child of this, so
  // the reference outlives the callback.
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, &lock] {
    watcher->deleteLater();
    lock.asking = false;
    const QDBusPendingReply<QDBusUnixFileDescriptor> reply(*watcher);
    if (reply.isError()) return;  // no login1: sleep is not held
    // Dropped at once when the bytes stopped while the answer came.
    if (wanted_) lock.held = reply.value();
  });
}

void SleepInhibitor::onPrepareForSleep(bool sleeping) {
  sleeping_ = sleeping;
  // The delay lock is dropped only once the list reports its records written.
  if (sleeping) {
    // The records written, the machine may sleep.
    list_->prepareForSleep([this] { delay_.held = QDBusUnixFileDescriptor(); });
  } else {
    list_->wake();
    // With sleeping_ false again, follow() takes the delay lock anew while bytes flow.
    follow();
  }
}

}  // namespace vantrel
