#pragma once
// The window "下载": every download in one list, with what the user can do to each
// (暂停/继续, 取消, 重试, 打开文件夹, 复制下载地址, 从列表中删除) and to all (全部继续, 全部暂停,
// 清除已完成). Closing it only hides it: downloads go on.

#include <QByteArray>
#include <QList>
#include <QStringList>
#include <QWidget>

#include <functional>

#include "download/download_status.h"

class QAction;
class QLabel;
class QListView;
class QMenu;
class QStatusBar;

namespace vantrel {

class DownloadList;
class SpeedLimitMenu;

class DownloadsWindow : public QWidget {
  Q_OBJECT

 public:
  // Shows a file selected in the file manager; `failed` runs when no file manager was reached.
  using FileShower = std::function<void(const QString& file, std::function<void()> failed)>;

  explicit DownloadsWindow(DownloadList* list, QWidget* parent = nullptr);

  // Shows the window on top without taking the keyboard from the window the user works in
  // (`working`; the active window when none is given).
  void showInBackground(QWidget* working = nullptr);
  // Shows the window and gives it the keyboard, as when the user asks for it.
  void showAndActivate();
  // Selects the download's row and scrolls to it.
  void bringForward(DownloadId id);

  void setFileShower(FileShower shower);
  QListView* listView() const { return view_; }
  // The line at the bottom: what an action did, and why the list cannot be saved.
  QStatusBar* statusLine() const { return status_; }
  // The row's actions, for the selected rows, as the menu offers them.
  QMenu* rowMenu();

 public slots:
  void pauseOrResume();
  void cancelSelected();
  void retrySelected();
  void openFolder();
  // 复制下载地址: the selected rows' addresses, each checked first where the row has a file
  // page to copy instead; the line at the bottom says which were copied.
  void copyAddress();
  void removeSelected();
  // The clipboard's addresses (one a line), handed on as addressesGiven.
  void pasteAddresses();
  // 校验文件…: the selected finished file's SHA-256, and a comparison with a given value.
  void checkSelected();

 signals:
  // Addresses the user gave the window (pasted), to be fetched as 普通下载 does.
  void addressesGiven(const QStringList& addresses);

 public:
  SpeedLimitMenu* globalSpeedLimitMenu() const { return globalLimit_; }
  SpeedLimitMenu* rowSpeedLimitMenu() const { return rowLimit_; }
  // The limit of all downloads, how many run and their speed.
  QLabel* transferLine() const { return statusLine_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  QList<DownloadId> selectedIds() const;
  // Whether the download will be running once the engine has done what it was told.
  bool runsAhead(DownloadId id) const;
  void activateRow(const QModelIndex& index);
  void updateActions();
  void popUpMenu(const QPoint& globalPosition);
  void tellNoFileManager(const QString& file);
  // The first time it shows: where the user left it in an earlier run, else beside
  // `other` where the screen has room.
  void placeBeside(const QWidget* other);
  void updateStatusLine();
  // Puts each address on the clipboard, or its file page where the address no longer
  // serves the file, and says which.
  void copyAddresses(const QList<QByteArray>& addresses, const QStringList& pages, const QList<bool>& serving);

  DownloadList* list_;
  QListView* view_;
  QStatusBar* status_;
  FileShower fileShower_;
  QAction* pauseResume_;
  QAction* cancel_;
  QAction* retry_;
  QAction* openFolder_;
  QAction* copyAddress_;
  QAction* remove_;
  QAction* resumeAll_;
  QAction* pauseAll_;
  QAction* clearFinished_;
  QAction* paste_;
  QAction* check_;
  SpeedLimitMenu* globalLimit_;
  SpeedLimitMenu* rowLimit_;
  QLabel* statusLine_;
  QMenu* menu_;
  bool placed_ = false;
};

}  // namespace vantrel
