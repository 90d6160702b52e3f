/*
 * Puts a notification-area icon in place whose tooltip shows the overall download progress, whose
 * click opens the downloads, and whose context menu pauses, resumes or quits. Row and data changes
 * in the model start a 500 ms single-shot timer, and update() rewrites the tooltip when it fires.
 * A file-level QPointer records the last icon shown, so the static shown() returns it while it
 * exists and null after it is destroyed.
 */
#include "app/desktop/tray_icon.h"

#include <QApplication>
#include <QMenu>
#include <QPointer>
#include <QSystemTrayIcon>

#include "app/downloads/download_list.h"
#include "app/downloads/overall_progress.h"

namespace vantrel {
namespace {

// QPointer turns null by itself when the icon is destroyed.
QPointer<QSystemTrayIcon> theShownIcon;

}  // namespace

TrayIcon::TrayIcon(DownloadList* list, std::function<void()> showDownloads, std::function<void()> quit,
                   QObject* parent)
    : QObject(parent), list_(list), showDownloads_(std::move(showDownloads)), menu_(new QMenu),
      icon_(new QSystemTrayIcon(QApplication::windowIcon(), this)) {
  // Wrapped in a lambda so the stored showDownloads_ is called each time the action fires.
  connect(menu_->addAction(QStringLiteral("下载")), &QAction::triggered, this, [this] { showDownloads_(); });
  connect(menu_->addAction(QStringLiteral("全部暂停")), &QAction::triggered, list_, &DownloadList::pauseAll);
  connect(menu_->addAction(QStringLiteral("全部继续")), &QAction::triggered, list_, &DownloadList::resumeAll);
  menu_->addSeparator();
  connect(menu_->addAction(QStringLiteral("退出")), &QAction::triggered, this, std::move(quit));
  icon_->setContextMenu(menu_);
  connect(icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
    // Only a single or double click opens the downloads; the context-menu click is left to the
    // menu.
    if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) showDownloads_();
  });
  // The tooltip follows the bytes a few times a second at most.
  throttle_.setSingleShot(true);
  throttle_.setInterval(500);
  connect(&throttle_, &QTimer::timeout, this, &TrayIcon::update);
  DownloadListModel* model = list_->model();
  for (auto signal : {&QAbstractItemModel::rowsRemoved, &QAbstractItemModel::rowsInserted}) {
    connect(model, signal, this, [this] { if (!throttle_.isActive()) throttle_.start(); });
  }
  connect(model, &QAbstractItemModel::dataChanged, this, [this] { if (!throttle_.isActive()) throttle_.start(); });
  update();
  icon_->show();
  // A later TrayIcon replaces the recorded icon.
  theShownIcon = icon_;
}

TrayIcon::~TrayIcon() {
  // The menu was created without a parent, so it is deleted here.
  delete menu_;
}

QSystemTrayIcon* TrayIcon::shown() {
  return theShownIcon;
}

QString TrayIcon::toolTip() const {
  // The first line is the program's name; the progress text follows on the next.
  return QStringLiteral("Vantrel\n") + OverallProgressText(OverallProgressOf(*list_->model()));
}

void TrayIcon::update() {
  icon_->setToolTip(toolTip());
}

}  // namespace vantrel
