#include "app/search/main_window.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QCursor>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHeaderView>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QStyle>
#include <limits>

#include "app/downloads/download_view.h"
#include "app/downloads/downloads_window.h"
#include "app/downloads/keep_painting.h"
#include "app/qt_text.h"
#include "app/search/page_texts.h"
#include "net/background_release.h"
#include "net/event_pump.h"
#include "net/fetch_page.h"
#include "net/http_file_read.h"
#include "ui_main_window.h"

namespace vantrel {
namespace {

// The area below the menu bar that a 397 x 303 window with a fixed frame, a title bar
// and a menu bar leaves on the classic desktop metrics.
constexpr int kClientWidth = 391;
constexpr int kClientHeightBelowMenu = 259;

// The cells keep the page's exact bytes; what is shown is their decoded form.
constexpr int kCellBytesRole = Qt::UserRole;
// Likewise the bytes last set into an edit box.
constexpr char kEditBytesProperty[] = "vantrelBytes";

constexpr int kColumnWidths[] = {0, 180, 80, 50, 75};

// How long rows are made, appended or deleted before the window gets to repaint: a quarter
// of a 16 ms frame.
constexpr qint64 kRowSliceNanoseconds = 4'000'000;

}  // namespace

MainWindow::MainWindow(SiteAddresses sites, TransferOptions options, QWidget* parent)
    : QMainWindow(parent),
      ui_(std::make_unique<Ui::MainWindow>()),
      sites_(std::move(sites)),
      options_(options),
      httpLayer_(options) {
  ui_->setupUi(this);
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);

  // Qt's default cuts an edit box's text at 32,767 characters; these have no limit of
  // their own, so a long keyword or pager query goes through whole.
  for (QLineEdit* edit : {ui_->编辑框1, ui_->编辑框2, ui_->编辑框3}) {
    edit->setMaxLength(std::numeric_limits<int>::max());
  }

  QTreeWidget* list = ui_->超级列表框1;
  list->header()->setSectionsMovable(false);
  list->header()->setStretchLastSection(false);
  // Under the style's minimum section width (26 pixels) the 0-pixel link column came out
  // 26 pixels wide, and the header and the rows kept that room for it even when hidden.
  list->header()->setMinimumSectionSize(0);
  for (int column = 0; column < 5; ++column) list->setColumnWidth(column, kColumnWidths[column]);
  // The page address lives in a column the user never sees.
  list->setColumnHidden(0, true);
  // The selection shows only while the list has the focus.
  QPalette palette = list->palette();
  palette.setColor(QPalette::Inactive, QPalette::Highlight, palette.color(QPalette::Inactive, QPalette::Base));
  palette.setColor(QPalette::Inactive, QPalette::HighlightedText, palette.color(QPalette::Inactive, QPalette::Text));
  list->setPalette(palette);

  setFixedSize(kClientWidth, kClientHeightBelowMenu + ui_->menubar->sizeHint().height());
  setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size(),
                                  screen()->availableGeometry()));

  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  connect(escape, &QShortcut::activated, this, &QWidget::close);
  // The downloads list, as browsers open theirs; a shortcut only, no control of its own.
  auto* downloads = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_J), this);
  connect(downloads, &QShortcut::activated, this, &MainWindow::ShowDownloads);
  // Unfinished downloads of an earlier run show once the window is up and has had its
  // first turn of the event loop (the list is read then, not before); none of them starts.
  QTimer::singleShot(0, this, [this] {
    QTimer::singleShot(0, this, [this] {
      if (!closing_) downloadView()->restoreDownloads();
    });
  });

  connect(ui_->按钮1, &QPushButton::clicked, this, &MainWindow::SearchClicked);
  // Enter in the keyword box searches, as a search box's Enter does. No button becomes
  // the default, so Enter anywhere else stays as it was, and the focus stays put.
  connect(ui_->编辑框1, &QLineEdit::returnPressed, ui_->按钮1, &QPushButton::click);
  connect(ui_->上一页, &QPushButton::clicked, this, &MainWindow::PreviousPageClicked);
  connect(ui_->下一页, &QPushButton::clicked, this, &MainWindow::NextPageClicked);
  connect(ui_->普通下载, &QAction::triggered, this, &MainWindow::DownloadSelected);
  connect(list, &QWidget::customContextMenuRequested, this, &MainWindow::ShowPopupMenu);
  connect(&retireTimer_, &QTimer::timeout, this, &MainWindow::DeleteRetiredRows);
  // Queued: the paste returns at once, and a dialog of the download opens outside it.
  connect(downloadView(), &DownloadView::addressesGiven, this, &MainWindow::DownloadAddresses, Qt::QueuedConnection);

  // Tab enters the pair of mode buttons at the checked one, as in any group of radio
  // buttons; the arrow keys move between them. Left alone, Qt gives the pair's tab stop to
  // whichever button took the focus first, which at start is the unchecked 单选框2.
  for (QRadioButton* mode : {ui_->单选框1, ui_->单选框2}) {
    connect(mode, &QAbstractButton::toggled, this, &MainWindow::KeepTabStopOnCheckedMode);
  }
  KeepTabStopOnCheckedMode();

  // Fetches let the window's events run while they wait, so it repaints and takes clicks.
  InstallEventPump([this] {
    QCoreApplication::processEvents();
    return !closing_;
  });
}

MainWindow::~MainWindow() {
  InstallEventPump({});
  qDeleteAll(retiredRows_);
}

DownloadView* MainWindow::downloadView() const {
  return ui_->超文本浏览框1;
}

void MainWindow::setQuitQuestion(QuitQuestion question) {
  quitQuestion_ = std::move(question);
}

void MainWindow::ShowDownloads() {
  downloadView()->downloadsWindow()->showAndActivate();
}

void MainWindow::closeEvent(QCloseEvent* event) {
  // Downloads pause with the program: the user decides, and quitting keeps what they hold.
  const QStringList running = downloadView()->runningDownloads();
  if (!running.isEmpty() && !AskToQuit(running)) {
    event->ignore();
    return;
  }
  downloadView()->stopDownloads();
  closing_ = true;
  QMainWindow::closeEvent(event);
}

bool MainWindow::AskToQuit(const QStringList& runningDownloads) {
  if (quitQuestion_) return quitQuestion_(runningDownloads);
  constexpr int kNamesShown = 10;
  QStringList names;
  // With its folder: two files of the same name may be downloading to different places.
  for (const QString& path : runningDownloads.mid(0, kNamesShown)) {
    const QFileInfo file(path);
    names.append(QStringLiteral("%1（%2）").arg(file.fileName(), QDir::toNativeSeparators(file.absolutePath())));
  }
  if (runningDownloads.size() > kNamesShown) {
    names.append(QStringLiteral("……等共 %1 个文件").arg(runningDownloads.size()));
  }
  QMessageBox box(QMessageBox::Question, QStringLiteral("退出"),
                  QStringLiteral("以下文件正在下载：\n\n%1\n\n退出后它们会暂停，已下载的部分会保留，"
                                 "下次启动后在“下载”窗口中点“继续”即可接着下载。\n\n确定要退出吗？")
                      .arg(names.join(QLatin1Char('\n'))),
                  QMessageBox::NoButton, this);
  QPushButton* quit = box.addButton(QStringLiteral("退出"), QMessageBox::AcceptRole);
  box.setDefaultButton(box.addButton(QStringLiteral("继续下载"), QMessageBox::RejectRole));
  box.exec();
  return box.clickedButton() == quit;
}

void MainWindow::KeepTabStopOnCheckedMode() {
  for (QRadioButton* mode : {ui_->单选框1, ui_->单选框2}) {
    mode->setFocusPolicy(mode->isChecked() ? Qt::StrongFocus : Qt::ClickFocus);
  }
}

void MainWindow::ShowPopupMenu() {
  QMenu popup(this);
  popup.addActions(ui_->菜单->actions());
  popup.exec(QCursor::pos() + QPoint(3, 3));
}

void MainWindow::ClearResults() {
  // Taking the rows off the list is quick; deleting them waits for the event loop.
  retiredRows_.append(ui_->超级列表框1->invisibleRootItem()->takeChildren());
  if (!retiredRows_.isEmpty()) retireTimer_.start();
}

void MainWindow::DeleteRetiredRows() {
  QElapsedTimer slice;
  slice.start();
  while (!retiredRows_.isEmpty() && slice.nsecsElapsed() < kRowSliceNanoseconds) {
    delete retiredRows_.takeLast();
  }
  if (retiredRows_.isEmpty()) retireTimer_.stop();
}

QTreeWidgetItem* MainWindow::NewRow(std::initializer_list<Text> cells) {
  auto* row = new QTreeWidgetItem();
  row->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
  int column = 0;
  for (const Text& cell : cells) {
    row->setData(column, kCellBytesRole, QByteArray::fromStdString(cell));
    row->setText(column, FromGbk(cell));
    ++column;
  }
  return row;
}

void MainWindow::AppendRows(std::size_t count, const std::function<QTreeWidgetItem*(std::size_t)>& makeRow) {
  // Rows are filled before they join the list and join it a slice at a time, at a
  // fraction of the cost of one by one for thousands of rows.
  QList<QTreeWidgetItem*> rows;
  QElapsedTimer slice;
  slice.start();
  for (std::size_t i = 0; i < count; ++i) {
    rows.append(makeRow(i));
    if (i + 1 < count && slice.nsecsElapsed() >= kRowSliceNanoseconds) {
      ui_->超级列表框1->addTopLevelItems(rows);
      rows.clear();
      QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
      if (closing_) return;
      slice.restart();
    }
  }
  ui_->超级列表框1->addTopLevelItems(rows);
}

Text MainWindow::Cell(int row, int column) const {
  const QTreeWidgetItem* item = row < 0 ? nullptr : ui_->超级列表框1->topLevelItem(row);
  return item ? item->data(column, kCellBytesRole).toByteArray().toStdString() : Text();
}

int MainWindow::SelectedRow() const {
  const QList<QTreeWidgetItem*> selected = ui_->超级列表框1->selectedItems();
  return selected.isEmpty() ? -1 : ui_->超级列表框1->indexOfTopLevelItem(selected.first());
}

Text MainWindow::EditText(const QLineEdit* edit) {
  // Bytes that are not code page 936 cannot come back from the shown text; while the box
  // still shows what was set, the bytes that were set are its text.
  const QVariant set = edit->property(kEditBytesProperty);
  if (set.isValid()) {
    Text bytes = set.toByteArray().toStdString();
    if (edit->text() == FromGbk(bytes)) return bytes;
  }
  return ToGbk(edit->text());
}

void MainWindow::SetEditText(QLineEdit* edit, const Text& text) {
  edit->setText(FromGbk(text));
  edit->setProperty(kEditBytesProperty, QByteArray::fromStdString(text));
}

void MainWindow::ShowHitCount(const QString& caption) {
  ui_->标签2->setText(caption);
  // A label's accessible name stands in for its text: the caption, which says what it
  // counts, replaces the name it has at start, so that a screen reader reads the count.
  ui_->标签2->setAccessibleName(caption);
}

void MainWindow::ShowEmptyKeywordMessage() {
  // No owner, modal for the whole application, one OK button and no icon.
  QMessageBox box(QMessageBox::NoIcon, FromGbk(texts::kMessageCaption),
                  FromGbk(texts::kEmptyKeywordMessage), QMessageBox::Ok);
  box.setWindowModality(Qt::ApplicationModal);
  box.exec();
}

Bytes MainWindow::Fetch(const Text& url) {
  return FetchPage(httpLayer_, url, ResponseBody);
}

void MainWindow::ReplacePageText(Text text) {
  ReleaseInBackground(PageText);
  PageText = std::move(text);
}

Bytes MainWindow::ReadFileKeepingWindowPainted(const Text& address) {
  return RunKeepingWindowPainted(
      [address, options = options_, this] { return ReadHttpFile(address, options, &closing_); });
}

}  // namespace vantrel
