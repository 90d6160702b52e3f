#pragma once
// The program's status icon in the notification area, where the desktop has one: the
// downloads' progress in its tooltip, 下载 on a click, and a menu of 下载, 全部暂停,
// 全部继续 and 退出.

#include <QObject>
#include <QTimer>

#include <functional>

class QMenu;
class QSystemTrayIcon;

namespace vantrel {

class DownloadList;

class TrayIcon : public QObject {
  Q_OBJECT

 public:
  // `showDownloads` opens 下载; `quit` ends the program as its window's close does.
  TrayIcon(DownloadList* list, std::function<void()> showDownloads, std::function<void()> quit,
           QObject* parent = nullptr);
  ~TrayIcon() override;

  QMenu* menu() const { return menu_; }
  // The running program's status icon while one is shown, else null: on Windows the
  // notifications are its balloons.
  static QSystemTrayIcon* shown();
  QString toolTip() const;

 private:
  void update();

  DownloadList* list_;
  std::function<void()> showDownloads_;
  QMenu* menu_;
  QSystemTrayIcon* icon_;
  QTimer throttle_;
};

}  // namespace vantrel
