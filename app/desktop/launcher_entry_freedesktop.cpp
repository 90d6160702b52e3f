/*
 * Publishes the download count and progress to docks through the LauncherEntry Update signal. Any
 * model change starts a single-shot timer if none is running, so a burst of changes yields one
 * send per 250 ms. send() recomputes the overall progress and stays silent when nothing differs
 * from the last signal.
 */
#include "app/desktop/launcher_entry_freedesktop.h"

#include <QDBusConnection>
#include <QDBusMessage>

#include "app/downloads/download_list_model.h"
#include "app/downloads/overall_progress.h"

namespace vantrel {
namespace {

// Docks redraw at each signal: a few a second follow the bytes closely enough.
constexpr int kUpdateIntervalMs = 250;

}  // namespace

// For example, 2 running at 0.4 gives a visible count of 2 and a visible progress of 0.4. With 0
// running, or a fraction of -1, the progress is hidden at 0.
QVariantMap LauncherProperties(int running, double fraction) {
  return {
      {QStringLiteral("count"), static_cast<qint64>(running)},
      {QStringLiteral("count-visible"), running > 0},
      {QStringLiteral("progress"), running > 0 && fraction >= 0 ? fraction : 0.0},
      {QStringLiteral("progress-visible"), running > 0 && fraction >= 0},
  };
}

LauncherEntry::LauncherEntry(DownloadListModel* model, QString appUri, QObject* parent)
    : QObject(parent), model_(model), appUri_(std::move(appUri)) {
  throttle_.setSingleShot(true);
  throttle_.setInterval(kUpdateIntervalMs);
  connect(&throttle_, &QTimer::timeout, this, &LauncherEntry::send);
  connect(model_, &QAbstractItemModel::dataChanged, this, &LauncherEntry::changed);
  connect(model_, &QAbstractItemModel::rowsRemoved, this, &LauncherEntry::changed);
  connect(model_, &QAbstractItemModel::rowsInserted, this, &LauncherEntry::changed);
  connect(model_, &QAbstractItemModel::modelReset, this, &LauncherEntry::changed);
}

void LauncherEntry::changed() {
  // The timer is not restarted while it is active, so steady changes still send every interval
  // instead of postponing the send indefinitely.
  if (!throttle_.isActive()) throttle_.start();
}

void LauncherEntry::send() {
  const OverallProgress progress = OverallProgressOf(*model_);
  QVariantMap properties = LauncherProperties(progress.running, progress.fraction);
  // Nothing new, or nothing shown and nothing to clear: no signal.
  if (properties == last_ || (last_.isEmpty() && progress.running == 0)) return;
  // This is recorded before the bus check, so the same properties are not tried again on an
  // unreachable bus.
  last_ = properties;
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return;
  QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/io/github/vantrel/Vantrel/LauncherEntry"),
                                                   QStringLiteral("com.canonical.Unity.LauncherEntry"),
                                                   QStringLiteral("Update"));
  signal << appUri_ << properties;
  bus.send(signal);
}

}  // namespace vantrel
