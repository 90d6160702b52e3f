/*
 * Shows the DownloadList's model in a list view. A toolbar and a context menu share the same
 * actions. updateActions recomputes their enabled state and the 暂停/继续 text whenever the selection
 * or the model changes. Row actions work on the selected rows' DownloadIds and go through the list
 * to pause, resume, cancel or remove. eventFilter catches the view's keys and context menu events.
 * placeBeside places the window once, beside the window in use. showInBackground shows it without
 * taking the keyboard, while showAndActivate focuses it. Opening a folder goes through an injected
 * FileShower or ShowInFileManager, with a message box when no file manager opens.
 */
#include "app/downloads_window.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

#include <algorithm>

#include "app/download_list.h"
#include "app/download_row_delegate.h"
#include "app/partial_path.h"
#include "app/show_in_file_manager.h"
#include "text/code_page.h"

namespace vantrel {
namespace {

// Counts a download waiting to retry as running (as the overall progress does), so callers that
// mean connecting or receiving exclude WaitingToRetry themselves.
bool IsRunning(const DownloadEntry& entry) {
  return IsActive(entry.status.state);
}

// What 重试 does something for: a download that ended without its file, or whose file went.
bool CanRetry(const DownloadEntry& entry) {
  // Also covers a finished download whose file is missing, and one waiting for its next try.
  return entry.missing || entry.status.state == DownloadState::Failed ||
         entry.status.state == DownloadState::Cancelled || entry.status.state == DownloadState::WaitingToRetry;
}

}  // namespace

DownloadsWindow::DownloadsWindow(DownloadList* list, QWidget* parent)
    : QWidget(parent, Qt::Window), list_(list), view_(new QListView(this)) {
  setWindowTitle(QStringLiteral("下载"));
  setObjectName(QStringLiteral("下载"));
  // Never what keeps the program running: it ends with the main window.
  setAttribute(Qt::WA_QuitOnClose, false);
  resize(560, 420);

  view_->setModel(list_->model());
  // The delegate is parented to the view and ends with it.
  view_->setItemDelegate(new DownloadRowDelegate(view_));
  // Every row is one height, so the view does not measure each row.
  view_->setUniformItemSizes(true);
  view_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  view_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  view_->setContextMenuPolicy(Qt::DefaultContextMenu);
  view_->setAccessibleName(QStringLiteral("下载列表"));
  // The view gets the key presses; mouse context menu events reach its viewport, so both are
  // filtered.
  view_->installEventFilter(this);
  view_->viewport()->installEventFilter(this);

  auto* bar = new QToolBar(this);
  bar->setToolButtonStyle(Qt::ToolButtonTextOnly);
  // Makes an action owned by the window that calls a member slot; the three whole-list actions
  // connect straight to the list instead.
  auto action = [this](const QString& text, auto slot) {
    auto* a = new QAction(text, this);
    connect(a, &QAction::triggered, this, slot);
    return a;
  };
  pauseResume_ = action(QStringLiteral("暂停"), &DownloadsWindow::pauseOrResume);
  cancel_ = action(QStringLiteral("取消"), &DownloadsWindow::cancelSelected);
  retry_ = action(QStringLiteral("重试"), &DownloadsWindow::retrySelected);
  openFolder_ = action(QStringLiteral("打开文件夹"), &DownloadsWindow::openFolder);
  copyAddress_ = action(QStringLiteral("复制下载地址"), &DownloadsWindow::copyAddress);
  remove_ = action(QStringLiteral("从列表中删除"), &DownloadsWindow::removeSelected);
  resumeAll_ = new QAction(QStringLiteral("全部继续"), this);
  pauseAll_ = new QAction(QStringLiteral("全部暂停"), this);
  clearFinished_ = new QAction(QStringLiteral("清除已完成"), this);
  connect(resumeAll_, &QAction::triggered, list_, &DownloadList::resumeAll);
  connect(pauseAll_, &QAction::triggered, list_, &DownloadList::pauseAll);
  connect(clearFinished_, &QAction::triggered, list_, &DownloadList::clearFinished);
  // The toolbar and menu hold the same QAction objects, so one setEnabled or setText covers both.
  bar->addActions({pauseResume_, cancel_, retry_, openFolder_});
  bar->addSeparator();
  bar->addActions({resumeAll_, pauseAll_, clearFinished_});

  menu_ = new QMenu(this);
  menu_->addActions({pauseResume_, cancel_, retry_, openFolder_, copyAddress_, remove_});
  menu_->addSeparator();
  menu_->addActions({resumeAll_, pauseAll_, clearFinished_});

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(bar);
  layout->addWidget(view_);

  // A double click only opens the folder of a whole file. Unlike Enter in activateRow, it never
  // resumes.
  connect(view_, &QListView::doubleClicked, this, [this](const QModelIndex& index) {
    const auto& entry = list_->model()->at(index.row());
    if (entry.status.state == DownloadState::Finished && !entry.missing) openFolder();
  });
  // Any selection or row change may change what the actions can do.
  connect(view_->selectionModel(), &QItemSelectionModel::selectionChanged, this, &DownloadsWindow::updateActions);
  connect(list_->model(), &QAbstractItemModel::dataChanged, this, &DownloadsWindow::updateActions);
  connect(list_->model(), &QAbstractItemModel::rowsRemoved, this, &DownloadsWindow::updateActions);
  connect(list_->model(), &QAbstractItemModel::rowsInserted, this, &DownloadsWindow::updateActions);
  // At first nothing is selected, so the row actions start disabled.
  updateActions();
}

void DownloadsWindow::setFileShower(FileShower shower) {
  fileShower_ = std::move(shower);
}

// Refreshed before it is handed out, so a menu popped up elsewhere shows current states.
QMenu* DownloadsWindow::rowMenu() {
  updateActions();
  return menu_;
}

void DownloadsWindow::placeBeside(const QWidget* other) {
  // Placed only the first time; later shows keep wherever the user moved the window. placed_ is
  // set even when no screen is found below.
  if (placed_) return;
  placed_ = true;
  const QScreen* screen = other ? other->screen() : QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect area = screen->availableGeometry();
  QRect frame(QPoint(0, 0), size());
  // Beside the main window where the screen has room, so that neither hides the other;
  // else in the middle of the screen.
  constexpr int kGap = 8;
  constexpr int kNarrowest = 360;
  if (other && other->isVisible()) {
    const QRect main = other->frameGeometry();
    // Top aligned with the main window but kept on screen. With area 0–1079 and height 420, a main
    // top of 800 becomes 659. std::max keeps clamp's bounds in order when the window is taller
    // than the area.
    frame.moveTop(std::clamp(main.top(), area.top(), std::max(area.top(), area.bottom() - frame.height())));
    const int roomRight = area.right() - main.right() - kGap;
    const int roomLeft = main.left() - kGap - area.left();
    // Needs at least 360 px on one side. With roomRight 500 and roomLeft 100, the width becomes
    // min(560, 500) = 500, placed 8 px right of the main window.
    if (std::max(roomRight, roomLeft) >= kNarrowest) {
      // Narrower than it would be, rather than over the main window.
      frame.setWidth(std::min(frame.width(), std::max(roomRight, roomLeft)));
      // On a tie the right side wins.
      if (roomRight >= roomLeft) {
        frame.moveLeft(main.right() + kGap);
      } else {
        frame.moveRight(main.left() - kGap);
      }
    } else {
      frame.moveCenter(area.center());
    }
  } else {
    frame.moveCenter(area.center());
  }
  resize(frame.size());
  move(frame.topLeft());
}

// Without a given window, the active one is the window the keyboard returns to.
void DownloadsWindow::showInBackground(QWidget* working) {
  if (!working) working = QApplication::activeWindow();
  placeBeside(working);
  // Set only around this show, so a later showAndActivate activates as usual.
  setAttribute(Qt::WA_ShowWithoutActivating, true);
  // show alone would leave a minimized window minimized.
  if (isMinimized()) showNormal();
  show();
  raise();
  setAttribute(Qt::WA_ShowWithoutActivating, false);
  // Where the platform activates every window it shows (now or once its events arrive),
  // the keyboard goes back.
  if (!working || working == this || !working->isVisible()) return;
  // The timer can fire after the working window is gone; the QPointer then reads null.
  const QPointer<QWidget> keep(working);
  const auto giveBack = [this, keep] {
    if (keep && keep->isVisible() && QApplication::activeWindow() != keep) keep->activateWindow();
  };
  // Once now, and once after events already queued, for platforms that activate the shown window
  // only when those events arrive.
  giveBack();
  QTimer::singleShot(0, this, giveBack);
}

void DownloadsWindow::showAndActivate() {
  placeBeside(QApplication::activeWindow());
  if (isMinimized()) showNormal();
  show();
  raise();
  activateWindow();
  // Focus on the list so Delete, Enter and Space reach eventFilter at once.
  view_->setFocus();
}

// Only selects and scrolls to the row; it does not show the window. An id not in the model does
// nothing.
void DownloadsWindow::bringForward(DownloadId id) {
  const int row = list_->model()->rowOf(id);
  if (row < 0) return;
  const QModelIndex index = list_->model()->index(row);
  view_->setCurrentIndex(index);
  view_->selectionModel()->select(index, QItemSelectionModel::ClearAndSelect);
  view_->scrollTo(index);
}

// Ids rather than rows, because the actions change the model while they loop, which moves rows but
// not ids.
QList<DownloadId> DownloadsWindow::selectedIds() const {
  QList<DownloadId> ids;
  const DownloadListModel* model = list_->model();
  for (const QModelIndex& index : view_->selectionModel()->selectedRows()) ids.append(model->at(index.row()).id);
  return ids;
}

void DownloadsWindow::updateActions() {
  bool anyRunning = false;
  bool anyContinuable = false;
  bool anyCancellable = false;
  bool anyRetryable = false;
  bool anyWithFolder = false;
  const QList<DownloadId> ids = selectedIds();
  for (DownloadId id : ids) {
    const DownloadEntry& entry = *list_->model()->find(id);
    // WaitingToRetry is left out, so a selection of only waiting downloads offers 继续.
    anyRunning |= IsRunning(entry) && entry.status.state != DownloadState::WaitingToRetry;
    anyContinuable |= CanContinue(entry) || entry.status.state == DownloadState::WaitingToRetry;
    anyCancellable |= IsRunning(entry) || CanContinue(entry);
    anyRetryable |= CanRetry(entry);
    // openFolder falls back to the target's folder, so any selected row has a folder to show.
    anyWithFolder = true;
  }
  // 暂停 while anything selected runs, 继续 otherwise.
  pauseResume_->setText(anyRunning || !anyContinuable ? QStringLiteral("暂停") : QStringLiteral("继续"));
  pauseResume_->setEnabled(anyRunning || anyContinuable);
  cancel_->setEnabled(anyCancellable);
  retry_->setEnabled(anyRetryable);
  openFolder_->setEnabled(anyWithFolder);
  copyAddress_->setEnabled(!ids.isEmpty());
  remove_->setEnabled(!ids.isEmpty());
  bool anyFinished = false;
  bool anyPausable = false;
  bool anyToContinue = false;
  // The whole-list actions look at every entry, not only the selection.
  for (const DownloadEntry& entry : list_->model()->entries()) {
    anyFinished |= entry.status.state == DownloadState::Finished;
    anyPausable |= IsRunning(entry);
    anyToContinue |= CanContinue(entry);
  }
  clearFinished_->setEnabled(anyFinished);
  pauseAll_->setEnabled(anyPausable);
  resumeAll_->setEnabled(anyToContinue);
}

// Makes the same choice updateActions showed, so the button does what its text said: pause when
// any selected download runs, else resume.
void DownloadsWindow::pauseOrResume() {
  const QList<DownloadId> ids = selectedIds();
  bool anyRunning = false;
  for (DownloadId id : ids) {
    const DownloadEntry& entry = *list_->model()->find(id);
    anyRunning |= IsRunning(entry) && entry.status.state != DownloadState::WaitingToRetry;
  }
  for (DownloadId id : ids) {
    const DownloadEntry* entry = list_->model()->find(id);
    // Skips an id no longer in the model.
    if (!entry) continue;
    if (anyRunning) {
      // IsRunning includes WaitingToRetry, so a waiting download in the selection is paused too.
      if (IsRunning(*entry)) list_->pause(id);
    } else if (CanContinue(*entry) || entry->status.state == DownloadState::WaitingToRetry) {
      list_->resume(id);
    }
  }
}

void DownloadsWindow::cancelSelected() {
  // Passes every selected id to the list, whatever its state.
  for (DownloadId id : selectedIds()) list_->cancel(id);
}

void DownloadsWindow::retrySelected() {
  for (DownloadId id : selectedIds()) {
    const DownloadEntry* entry = list_->model()->find(id);
    // Selected downloads that cannot be retried are left alone.
    if (entry && CanRetry(*entry)) list_->resume(id);
  }
}

void DownloadsWindow::openFolder() {
  const QList<DownloadId> ids = selectedIds();
  // Works on the first selected row only.
  if (ids.isEmpty()) return;
  const DownloadEntry& entry = *list_->model()->find(ids.first());
  // The file once it is whole, else its partial file, else the folder they go to.
  QString file = entry.target;
  // A whole file that is present is shown itself. Any other download shows its partial file, or
  // the target's folder when that file does not exist either.
  if (entry.status.state != DownloadState::Finished || entry.missing) file = PartialPathOf(file);
  if (!QFileInfo::exists(file)) file = QFileInfo(entry.target).absolutePath();
  // file is captured by value, so the message names the path that was tried.
  auto failed = [this, file] { tellNoFileManager(file); };
  // A set FileShower replaces the standard file manager call.
  if (fileShower_) {
    fileShower_(file, failed);
  } else {
    ShowInFileManager(file, this, failed);
  }
}

void DownloadsWindow::tellNoFileManager(const QString& file) {
  // Never silent: the user learns where the file is.
  auto* box = new QMessageBox(QMessageBox::Information, QStringLiteral("打开文件夹"),
                              QStringLiteral("没有找到可以打开文件夹的文件管理器。文件在：\n%1").arg(file),
                              QMessageBox::Ok, this);
  // Not modal: the box deletes itself when closed, and the window stays usable.
  box->setAttribute(Qt::WA_DeleteOnClose);
  // The path can be selected and copied from the message.
  box->setTextInteractionFlags(Qt::TextSelectableByMouse);
  box->show();
}

void DownloadsWindow::copyAddress() {
  QStringList addresses;
  for (DownloadId id : selectedIds()) {
    addresses.append(QString::fromStdU16String(GbkToUtf16(list_->model()->find(id)->url.toStdString())));
  }
  // With nothing selected, the clipboard is left as it was. Several addresses go one per line.
  if (!addresses.isEmpty()) QGuiApplication::clipboard()->setText(addresses.join(QLatin1Char('\n')));
}

void DownloadsWindow::removeSelected() {
  for (DownloadId id : selectedIds()) list_->remove(id);
}

// Enter on a whole file present opens the folder through openFolder, which works from the
// selection. A download that can be continued or retried is resumed.
void DownloadsWindow::activateRow(const QModelIndex& index) {
  if (!index.isValid()) return;
  const DownloadEntry& entry = list_->model()->at(index.row());
  if (entry.status.state == DownloadState::Finished && !entry.missing) {
    openFolder();
  } else if (CanContinue(entry) || CanRetry(entry)) {
    list_->resume(entry.id);
  }
}

void DownloadsWindow::popUpMenu(const QPoint& globalPosition) {
  rowMenu()->popup(globalPosition);
}

// Handled keys return true so the view does not also act on them; other keys pass through.
bool DownloadsWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == view_ && event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    switch (key->key()) {
      case Qt::Key_Delete:
        removeSelected();
        return true;
      case Qt::Key_Return:
      case Qt::Key_Enter:
        activateRow(view_->currentIndex());
        return true;
      case Qt::Key_Space:
        pauseOrResume();
        return true;
      default:
        break;
    }
  }
  if ((watched == view_ || watched == view_->viewport()) && event->type() == QEvent::ContextMenu) {
    const auto* menuEvent = static_cast<QContextMenuEvent*>(event);
    QPoint position = menuEvent->globalPos();
    // From the keyboard's menu key: at the current row, not wherever the mouse is.
    if (menuEvent->reason() == QContextMenuEvent::Keyboard) {
      const QRect row = view_->visualRect(view_->currentIndex());
      // With no current row, the menu opens at the viewport's top left.
      position = view_->viewport()->mapToGlobal(row.isValid() ? row.center() : QPoint(0, 0));
    }
    popUpMenu(position);
    return true;
  }
  // Everything not handled above goes on as usual.
  return QWidget::eventFilter(watched, event);
}

}  // namespace vantrel
