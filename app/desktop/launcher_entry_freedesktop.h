#pragma once
// The downloads' progress and count on the dock or task bar, through the launcher-entry
// signal that docks and task managers listen for on the session bus. At most a few
// updates a second; cleared when nothing runs.

#include <QObject>
#include <QTimer>
#include <QVariantMap>

namespace vantrel {

class DownloadListModel;

class LauncherEntry : public QObject {
  Q_OBJECT

 public:
  // `appUri`: "application://" and the desktop file's name.
  LauncherEntry(DownloadListModel* model, QString appUri, QObject* parent = nullptr);

 private:
  void changed();
  void send();

  DownloadListModel* model_;
  const QString appUri_;
  QTimer throttle_;
  QVariantMap last_;
};

// The properties of the Update signal for `running` downloads at `fraction` (-1: unknown).
QVariantMap LauncherProperties(int running, double fraction);

}  // namespace vantrel
