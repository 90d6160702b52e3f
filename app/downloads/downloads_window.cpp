/*
 * The downloads window: a list view over the DownloadList's model, with a toolbar, a row menu that
 * shares the same QAction objects, and a status bar. updateActions recomputes what each action may
 * do from the selection and from each download's state ahead, and runs again on every selection
 * change and every change of the model's rows. The actions work on the ids of the selected rows
 * and hand them to the DownloadList. On its first show the window is placed once by placeBeside,
 * and hideEvent keeps its geometry for later runs. Key presses and context menus on the list go
 * through the event filter.
 */
#include "app/downloads/downloads_window.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include "app/desktop/show_in_file_manager.h"
#include "app/downloads/address_check.h"
#include "app/downloads/byte_figure.h"
#include "app/downloads/checksum_dialog.h"
#include "app/downloads/download_list.h"
#include "app/downloads/download_row_delegate.h"
#include "app/downloads/overall_progress.h"
#include "app/downloads/partial_path.h"
#include "app/downloads/speed_limit_menu.h"
#include "app/kept_settings.h"
#include "text/code_page.h"

namespace vantrel {
namespace {

// Written by hideEvent and read back by placeBeside, so the window reopens where it was left, also
// in a later run.
constexpr char kGeometryKey[] = "downloadsWindow/geometry";
// How long a copy message stays in the status bar, in milliseconds.
constexpr int kMessageMs = 4000;

// What 复制下载地址 says it copied: the addresses, or for those that have expired their file pages.
QString CopiedAddressesText(int copied, int pages) {
  // With one address copied, `pages` is 0 or 1: it says whether that one address had expired and
  // its file page went to the clipboard instead.
  if (copied == 1) return pages == 0 ? QStringLiteral("已复制下载地址") : QStringLiteral("下载地址已失效，已复制文件页面地址");
  if (pages == 0) return QStringLiteral("已复制 %1 个下载地址").arg(copied);
  if (pages == copied) return QStringLiteral("下载地址均已失效，已复制 %1 个文件页面地址").arg(copied);
  // Mixed case, counting addresses as copied minus pages: copied=3, pages=1 gives "已复制 2 个下载地址和 1
  // 个文件页面地址（其下载地址已失效）".
  return QStringLiteral("已复制 %1 个下载地址和 %2 个文件页面地址（其下载地址已失效）").arg(copied - pages).arg(pages);
}

// What 重试 does something for: a download that ended without its file, or whose file went.
bool CanRetry(const DownloadEntry& entry) {
  // A download waiting to retry counts too, so retrySelected resumes it at once instead of letting
  // the wait run out.
  return entry.missing || entry.status.state == DownloadState::Failed ||
         entry.status.state == DownloadState::Cancelled || entry.status.state == DownloadState::WaitingToRetry;
}

}  // namespace

DownloadsWindow::DownloadsWindow(DownloadList* list, QWidget* parent)
    : QWidget(parent, Qt::Window), list_(list), view_(new QListView(this)), status_(new QStatusBar(this)) {
  setWindowTitle(QStringLiteral("下载"));
  setObjectName(QStringLiteral("下载"));
  // Never what keeps the program running: it ends with the main window.
  setAttribute(Qt::WA_QuitOnClose, false);
  resize(560, 420);

  view_->setModel(list_->model());
  view_->setItemDelegate(new DownloadRowDelegate(view_));
  view_->setUniformItemSizes(true);
  view_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  view_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  view_->setContextMenuPolicy(Qt::DefaultContextMenu);
  view_->setAccessibleName(QStringLiteral("下载列表"));
  // Key presses reach the view itself, while context menus can come to the view or to its
  // viewport, so the filter watches both.
  view_->installEventFilter(this);
  view_->viewport()->installEventFilter(this);

  auto* bar = new QToolBar(this);
  bar->setToolButtonStyle(Qt::ToolButtonTextOnly);
  // Makes an action owned by the window whose triggered signal calls one of the window's slots.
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
  // These three act on every download, whatever is selected, so they connect straight to the list.
  resumeAll_ = new QAction(QStringLiteral("全部继续"), this);
  pauseAll_ = new QAction(QStringLiteral("全部暂停"), this);
  clearFinished_ = new QAction(QStringLiteral("清除已完成"), this);
  connect(resumeAll_, &QAction::triggered, list_, &DownloadList::resumeAll);
  connect(pauseAll_, &QAction::triggered, list_, &DownloadList::pauseAll);
  connect(clearFinished_, &QAction::triggered, list_, &DownloadList::clearFinished);
  bar->addActions({pauseResume_, cancel_, retry_, openFolder_});
  bar->addSeparator();
  bar->addActions({resumeAll_, pauseAll_, clearFinished_});

  paste_ = action(QStringLiteral("粘贴下载地址"), &DownloadsWindow::pasteAddresses);
  paste_->setShortcut(QKeySequence::Paste);
  // The shortcut is registered on the window through addAction, so Ctrl+V works anywhere in the
  // window without the menu open.
  paste_->setShortcutContext(Qt::WindowShortcut);
  addAction(paste_);
  check_ = action(QStringLiteral("校验文件…"), &DownloadsWindow::checkSelected);
  globalLimit_ = new SpeedLimitMenu(QStringLiteral("全局限速"), this);
  // Kept both ways: a choice in the menu goes to the list, and a change in the list updates the
  // menu's mark and the status line.
  globalLimit_->setCurrent(list_->globalSpeedLimit());
  connect(globalLimit_, &SpeedLimitMenu::chosen, list_, &DownloadList::setGlobalSpeedLimit);
  connect(list_, &DownloadList::globalSpeedLimitChanged, this, [this](std::uint64_t limit) {
    globalLimit_->setCurrent(limit);
    updateStatusLine();
  });
  rowLimit_ = new SpeedLimitMenu(QStringLiteral("限速"), this);
  connect(rowLimit_, &SpeedLimitMenu::chosen, this, [this](std::uint64_t limit) {
    // The chosen limit is set on every selected download.
    for (DownloadId id : selectedIds()) list_->setSpeedLimit(id, limit);
  });

  menu_ = new QMenu(this);
  // Because the toolbar and the menu hold the same QAction objects, enabling or renaming one in
  // updateActions changes both.
  menu_->addActions({pauseResume_, cancel_, retry_, openFolder_, copyAddress_, check_, remove_});
  menu_->addMenu(rowLimit_);
  menu_->addSeparator();
  menu_->addActions({resumeAll_, pauseAll_, clearFinished_});
  menu_->addSeparator();
  menu_->addAction(paste_);
  menu_->addMenu(globalLimit_);
  QAction* holdSleep = menu_->addAction(QStringLiteral("下载时阻止系统休眠"));
  holdSleep->setCheckable(true);
  holdSleep->setChecked(list_->holdsSleep());
  connect(holdSleep, &QAction::toggled, list_, &DownloadList::setHoldsSleep);

  statusLine_ = new QLabel(this);
  statusLine_->setObjectName(QStringLiteral("状态栏"));
  // The global limit beside the line that shows it: the toolbar may overflow in a narrow window.
  auto* limitButton = new QToolButton(this);
  limitButton->setText(QStringLiteral("限速"));
  limitButton->setMenu(globalLimit_);
  limitButton->setPopupMode(QToolButton::InstantPopup);
  limitButton->setAutoRaise(true);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(bar);
  layout->addWidget(view_);
  layout->addWidget(status_);
  status_->setSizeGripEnabled(false);
  // Shown only while the list reports a problem saving; saveProblemChanged keeps its text and
  // visibility in step.
  auto* saveProblem = new QLabel(list_->saveProblem(), status_);
  saveProblem->setObjectName(QStringLiteral("saveProblem"));
  saveProblem->setWordWrap(true);
  saveProblem->setVisible(!list_->saveProblem().isEmpty());
  status_->addWidget(statusLine_, 1);
  status_->addWidget(saveProblem, 1);
  status_->addPermanentWidget(limitButton);
  connect(list_, &DownloadList::saveProblemChanged, saveProblem, [saveProblem](const QString& problem) {
    saveProblem->setText(problem);
    saveProblem->setVisible(!problem.isEmpty());
  });

  // A double click opens the folder only for a finished file that is still present; unlike Enter
  // in activateRow, it never resumes a download.
  connect(view_, &QListView::doubleClicked, this, [this](const QModelIndex& index) {
    const auto& entry = list_->model()->at(index.row());
    if (entry.status.state == DownloadState::Finished && !entry.missing) openFolder();
  });
  // Each action's state depends on the selection and on the rows' states, so both kinds of change
  // trigger a recount; the status line follows the model only.
  connect(view_->selectionModel(), &QItemSelectionModel::selectionChanged, this, &DownloadsWindow::updateActions);
  connect(list_->model(), &QAbstractItemModel::dataChanged, this, &DownloadsWindow::updateActions);
  connect(list_->model(), &QAbstractItemModel::rowsRemoved, this, &DownloadsWindow::updateActions);
  connect(list_->model(), &QAbstractItemModel::rowsInserted, this, &DownloadsWindow::updateActions);
  connect(list_->model(), &QAbstractItemModel::dataChanged, this, &DownloadsWindow::updateStatusLine);
  connect(list_->model(), &QAbstractItemModel::rowsRemoved, this, &DownloadsWindow::updateStatusLine);
  connect(list_->model(), &QAbstractItemModel::rowsInserted, this, &DownloadsWindow::updateStatusLine);
  updateActions();
  updateStatusLine();
}

void DownloadsWindow::updateStatusLine() {
  const OverallProgress progress = OverallProgressOf(*list_->model());
  QString text = QStringLiteral("全局限速：%1").arg(SpeedLimitText(list_->globalSpeedLimit()));
  if (progress.running > 0) {
    text += QStringLiteral("　下载中 %1 个，%2").arg(progress.running).arg(SpeedFigure(progress.bytesPerSecond));
  }
  statusLine_->setText(text);
}

void DownloadsWindow::setFileShower(FileShower shower) {
  fileShower_ = std::move(shower);
}

QMenu* DownloadsWindow::rowMenu() {
  // Refreshed first, so a caller that shows the menu sees states that match the current selection.
  updateActions();
  return menu_;
}

void DownloadsWindow::placeBeside(const QWidget* other) {
  if (placed_) return;
  // Set before anything else, so placement runs once per window even when no screen is found or
  // the geometry is restored.
  placed_ = true;
  if (restoreGeometry(KeptValue(kGeometryKey).toByteArray())) return;
  // The screen of the other window, else the primary one; with no screen at all the window keeps
  // Qt's default place.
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
    // Top aligned with the main window's top, but kept so the bottom stays on screen; std::max
    // keeps std::clamp's upper bound at or above its lower bound when the window is taller than
    // the area.
    frame.moveTop(std::clamp(main.top(), area.top(), std::max(area.top(), area.bottom() - frame.height())));
    // Example: area 0–1919 and main window right edge at 1200 give roomRight = 1919 − 1200 − 8 =
    // 711, so the window stays 560 wide and its left edge goes to 1208.
    const int roomRight = area.right() - main.right() - kGap;
    const int roomLeft = main.left() - kGap - area.left();
    // It goes beside the main window only when the wider side has at least 360 pixels; otherwise
    // it goes to the centre of the screen.
    if (std::max(roomRight, roomLeft) >= kNarrowest) {
      // Narrower than it would be, rather than over the main window.
      frame.setWidth(std::min(frame.width(), std::max(roomRight, roomLeft)));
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

void DownloadsWindow::showInBackground(QWidget* working) {
  // With no window given, the active one is taken as the one the user is working in.
  if (!working) working = QApplication::activeWindow();
  placeBeside(working);
  // Set only around show and raise, so that a later showAndActivate does activate the window.
  setAttribute(Qt::WA_ShowWithoutActivating, true);
  if (isMinimized()) showNormal();
  show();
  raise();
  setAttribute(Qt::WA_ShowWithoutActivating, false);
  // Where the platform activates every window it shows (now or once its events arrive),
  // the keyboard goes back.
  if (!working || working == this || !working->isVisible()) return;
  // QPointer makes the delayed call do nothing if the working window is deleted in the meantime.
  const QPointer<QWidget> keep(working);
  const auto giveBack = [this, keep] {
    if (keep && keep->isVisible() && QApplication::activeWindow() != keep) keep->activateWindow();
  };
  // Called at once and again from a zero timer: this covers platforms that activate the shown
  // window right away and those that do it once the event loop runs.
  giveBack();
  QTimer::singleShot(0, this, giveBack);
}

void DownloadsWindow::showAndActivate() {
  placeBeside(QApplication::activeWindow());
  if (isMinimized()) showNormal();
  show();
  raise();
  activateWindow();
  // The list gets the focus so Delete, Space and Enter act on the rows at once.
  view_->setFocus();
}

void DownloadsWindow::bringForward(DownloadId id) {
  const int row = list_->model()->rowOf(id);
  // A negative row means the id is not in the model, and nothing changes.
  if (row < 0) return;
  const QModelIndex index = list_->model()->index(row);
  view_->setCurrentIndex(index);
  // ClearAndSelect leaves this row as the only one selected.
  view_->selectionModel()->select(index, QItemSelectionModel::ClearAndSelect);
  view_->scrollTo(index);
}

QList<DownloadId> DownloadsWindow::selectedIds() const {
  QList<DownloadId> ids;
  const DownloadListModel* model = list_->model();
  for (const QModelIndex& index : view_->selectionModel()->selectedRows()) ids.append(model->at(index.row()).id);
  return ids;
}

bool DownloadsWindow::runsAhead(DownloadId id) const {
  // Uses the state the download will have once the engine has done what it was told, so a download
  // just paused or resumed shows the right label before the model catches up.
  return IsActive(list_->stateAhead(id));
}

void DownloadsWindow::updateActions() {
  bool anyRunning = false;
  bool anyContinuable = false;
  bool anyCancellable = false;
  bool anyRetryable = false;
  const QList<DownloadId> ids = selectedIds();
  for (DownloadId id : ids) {
    const DownloadEntry& entry = *list_->model()->find(id);
    const bool runs = runsAhead(id);
    anyRunning |= runs;
    // A row can be continued when it is not running ahead and either CanContinue allows it or it
    // is headed for Paused.
    anyContinuable |= !runs && (CanContinue(entry) || list_->stateAhead(id) == DownloadState::Paused);
    anyCancellable |= runs || CanContinue(entry);
    anyRetryable |= CanRetry(entry);
  }
  // 暂停 while anything selected runs (a retry's wait and a place in the queue too),
  // 继续 otherwise.
  pauseResume_->setText(anyRunning || !anyContinuable ? QStringLiteral("暂停") : QStringLiteral("继续"));
  pauseResume_->setEnabled(anyRunning || anyContinuable);
  cancel_->setEnabled(anyCancellable);
  retry_->setEnabled(anyRetryable);
  openFolder_->setEnabled(!ids.isEmpty());
  copyAddress_->setEnabled(!ids.isEmpty());
  const DownloadEntry* first = ids.isEmpty() ? nullptr : list_->model()->find(ids.first());
  // `first` is not null here, because ids.size() == 1 is tested first.
  check_->setEnabled(ids.size() == 1 && first->status.state == DownloadState::Finished && !first->missing);
  rowLimit_->setEnabled(!ids.isEmpty());
  // The row limit menu marks the limit of the first selected download.
  if (first) rowLimit_->setCurrent(first->speedLimit);
  remove_->setEnabled(!ids.isEmpty());
  const DownloadListModel::Tally& tally = list_->model()->tally();
  // These three follow the tally of the whole list, not the selection.
  clearFinished_->setEnabled(tally.finished > 0);
  pauseAll_->setEnabled(tally.running > 0);
  resumeAll_->setEnabled(tally.toContinue > 0);
}

void DownloadsWindow::pauseOrResume() {
  const QList<DownloadId> ids = selectedIds();
  bool anyRunning = false;
  // This mirrors the label rule: if any selected download runs, every selected one is paused;
  // otherwise only those that can continue are resumed.
  for (DownloadId id : ids) anyRunning |= runsAhead(id);
  for (DownloadId id : ids) {
    const DownloadEntry* entry = list_->model()->find(id);
    if (anyRunning) {
      list_->pause(id);
    } else if (entry && (CanContinue(*entry) || list_->stateAhead(id) == DownloadState::Paused)) {
      list_->resume(id);
    }
  }
  // Recounted at once, because the states ahead have already changed before the model reports
  // anything.
  updateActions();
}

void DownloadsWindow::cancelSelected() {
  for (DownloadId id : selectedIds()) list_->cancel(id);
}

void DownloadsWindow::retrySelected() {
  for (DownloadId id : selectedIds()) {
    const DownloadEntry* entry = list_->model()->find(id);
    // The same CanRetry test that enables 重试 filters the rows here.
    if (entry && CanRetry(*entry)) list_->resume(id);
  }
}

void DownloadsWindow::openFolder() {
  const QList<DownloadId> ids = selectedIds();
  if (ids.isEmpty()) return;
  // Only the first selected download is shown.
  const DownloadEntry& entry = *list_->model()->find(ids.first());
  // The file once it is whole, else its partial file, else the folder they go to.
  QString file = entry.target;
  // An unfinished or missing download points to its partial file; if that file does not exist
  // either, the folder that holds the target is shown.
  if (entry.status.state != DownloadState::Finished || entry.missing) file = PartialPathOf(file);
  if (!QFileInfo::exists(file)) file = QFileInfo(entry.target).absolutePath();
  auto failed = [this, file] { tellNoFileManager(file); };
  // A file shower given through setFileShower takes the place of the desktop's file manager.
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
  // Shown without blocking and deleted when closed, so the window stays usable while the box is
  // open.
  box->setAttribute(Qt::WA_DeleteOnClose);
  // The text is selectable, so the user can copy the path from the box.
  box->setTextInteractionFlags(Qt::TextSelectableByMouse);
  box->show();
}

void DownloadsWindow::copyAddress() {
  QList<QByteArray> addresses;
  QStringList pages;
  for (DownloadId id : selectedIds()) {
    const DownloadEntry* entry = list_->model()->find(id);
    addresses.append(entry->url);
    pages.append(entry->page);
  }
  if (addresses.isEmpty()) return;
  // Only a download with a file page has something better to copy than its address.
  if (std::all_of(pages.cbegin(), pages.cend(), [](const QString& page) { return page.isEmpty(); })) {
    copyAddresses(addresses, pages, QList<bool>(addresses.size(), true));
    return;
  }
  status_->showMessage(QStringLiteral("正在检查下载地址是否仍然有效…"));
  // The lists are captured by value, so the answer is paired with the rows as they were when
  // copying began, even if the selection changes while the check runs.
  new AddressCheck(
      list_, addresses,
      [this, addresses, pages](const QList<bool>& serving) { copyAddresses(addresses, pages, serving); }, this);
}

void DownloadsWindow::copyAddresses(const QList<QByteArray>& addresses, const QStringList& pages,
                                    const QList<bool>& serving) {
  QStringList copied;
  int expired = 0;
  for (qsizetype i = 0; i < addresses.size(); ++i) {
    // An address that has expired since is of no use: its file page gives the user a fresh one.
    if (!serving[i] && !pages[i].isEmpty()) {
      copied.append(pages[i]);
      ++expired;
    } else {
      // The stored address bytes are turned from GBK into text before going to the clipboard.
      copied.append(QString::fromStdU16String(GbkToUtf16(addresses[i].toStdString())));
    }
  }
  // One entry per line, the same shape that pasteAddresses reads back.
  QGuiApplication::clipboard()->setText(copied.join(QLatin1Char('\n')));
  status_->showMessage(CopiedAddressesText(static_cast<int>(copied.size()), expired), kMessageMs);
}

void DownloadsWindow::pasteAddresses() {
  QStringList addresses;
  // Splitting on '\n' and trimming also removes the '\r' of Windows line ends, and blank lines are
  // dropped.
  for (const QString& line : QGuiApplication::clipboard()->text().split(QLatin1Char('\n'))) {
    const QString address = line.trimmed();
    if (!address.isEmpty()) addresses.append(address);
  }
  // Nothing is emitted when the clipboard holds no address.
  if (!addresses.isEmpty()) emit addressesGiven(addresses);
}

void DownloadsWindow::checkSelected() {
  const QList<DownloadId> ids = selectedIds();
  if (ids.size() != 1) return;
  const DownloadEntry* entry = list_->model()->find(ids.first());
  if (!entry || entry->status.state != DownloadState::Finished || entry->missing) return;
  // The id is copied, because the entry may not exist by the time the dialog reports its result.
  const DownloadId id = entry->id;
  auto* dialog = new ChecksumDialog(entry->target, this);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  connect(dialog, &ChecksumDialog::compared, this, [this, id](bool same) {
    // The verdict is stored by id, so it lands on the right row even if rows have moved.
    list_->model()->setCheckVerdict(id, same ? QStringLiteral("校验一致") : QStringLiteral("校验不一致"));
  });
  dialog->show();
}

void DownloadsWindow::removeSelected() {
  const QModelIndexList selected = view_->selectionModel()->selectedRows();
  if (selected.isEmpty()) return;
  // The lowest selected row is found before removal, because selectedRows is not in row order.
  int first = selected.first().row();
  for (const QModelIndex& index : selected) first = std::min(first, index.row());
  for (DownloadId id : selectedIds()) list_->remove(id);
  // The row that took the first removed one's place (else the new last row) is selected,
  // so that Delete pressed again goes on down the list.
  const int rows = list_->model()->rowCount();
  if (rows == 0) return;
  // Example: with ten rows, removing rows 3 and 4 selects the new row 3; removing rows 8 and 9
  // leaves eight rows, so min(8, 7) selects row 7.
  const QModelIndex next = list_->model()->index(std::min(first, rows - 1));
  view_->setCurrentIndex(next);
  view_->selectionModel()->select(next, QItemSelectionModel::ClearAndSelect);
}

void DownloadsWindow::activateRow(const QModelIndex& index) {
  // With no current row, Enter does nothing.
  if (!index.isValid()) return;
  const DownloadEntry& entry = list_->model()->at(index.row());
  // Enter opens the folder of a finished file, resumes a download that can continue or be retried,
  // and does nothing for a running one.
  if (entry.status.state == DownloadState::Finished && !entry.missing) {
    openFolder();
  } else if (CanContinue(entry) || CanRetry(entry)) {
    list_->resume(entry.id);
  }
}

void DownloadsWindow::popUpMenu(const QPoint& globalPosition) {
  rowMenu()->popup(globalPosition);
}

void DownloadsWindow::hideEvent(QHideEvent* event) {
  // Where the user left it is where it comes back, also in the next run.
  if (placed_) Keep(kGeometryKey, saveGeometry());
  QWidget::hideEvent(event);
}

bool DownloadsWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == view_ && event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    switch (key->key()) {
      case Qt::Key_Delete:
        removeSelected();
        // Returning true consumes the key, so QListView's own handling of Space, Enter or Delete
        // does not run as well.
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
      // With no current row, the menu opens at the viewport's top-left corner.
      position = view_->viewport()->mapToGlobal(row.isValid() ? row.center() : QPoint(0, 0));
    }
    popUpMenu(position);
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace vantrel
