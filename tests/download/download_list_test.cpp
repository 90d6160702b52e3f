// The downloads list without a network: the words of each state, the model under a view
// of 1,000 rows, the kept file (round trip, damaged, newer, vanished partial files) and
// the settings each program keeps.
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QScrollBar>
#include <QSettings>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <chrono>

#include "app/desktop/data_folder.h"
#include "app/downloads/byte_figure.h"
#include "app/downloads/download_list.h"
#include "app/downloads/download_list_file.h"
#include "app/downloads/download_state_text.h"
#include "app/downloads/download_view.h"
#include "app/downloads/downloads_window.h"
#include "app/kept_settings.h"
#include "app/local_path.h"
#include "tests/download/fixture_server.h"
#include "tests/support/qt_events.h"

namespace vantrel {
namespace {

using namespace std::chrono_literals;
using testing::RunEventsUntil;

// What these tests wait for comes within moments (a write, a bus message, a window).
constexpr auto kPatience = 10s;

// Builds a row with a fixed half-way progress of 2000 of 4000 bytes, so every test that does not
// set its own figures sees "2.0 KiB / 3.9 KiB". The address, the page and the added time all
// derive from the id, which keeps rows told apart and their order fixed: each id adds one
// millisecond to the same moment, in UTC.
DownloadEntry Entry(DownloadId id, const QString& target, DownloadState state) {
  DownloadEntry entry;
  entry.id = id;
  entry.url = "http://127.0.0.1/f/" + QByteArray::number(id);
  entry.page = "http://127.0.0.1/page/" + QString::number(id);
  entry.target = target;
  entry.status.state = state;
  entry.status.done = 2000;
  entry.status.total = 4000;
  entry.added = QDateTime::fromMSecsSinceEpoch(1700000000000 + static_cast<qint64>(id), Qt::UTC);
  return entry;
}

// Opens the file for writing and closes it at once. That leaves an empty file at the path, or
// truncates one already there; the tests use it where only the file's presence counts.
void Touch(const QString& path) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
}

// One expected state line: the state, an optional change to the status before the text is made,
// whether the file is marked missing, and the exact words StateText must return.
struct StateCase {
  const char* name;
  DownloadState state;
  std::function<void(DownloadStatus&)> adjust;
  bool missing;
  const char* text;
};

TEST(DownloadStateTextTest, EveryStateReadsInChinese) {
  const StateCase cases[] = {
      {"queued", DownloadState::Queued, {}, false, "等待中"},
      {"connecting", DownloadState::Connecting, {}, false, "正在连接"},
      {"transferring", DownloadState::Transferring, {}, false, "下载中"},
      {"resumed", DownloadState::Transferring, [](DownloadStatus& s) { s.resumedFrom = 1500000; }, false,
       "下载中（从 1.4 MiB 处继续）"},
      {"retry counts every break", DownloadState::WaitingToRetry,
       [](DownloadStatus& s) {
         s.retry = 1;  // the job counts afresh after new bytes; the line counts every break
         s.breaks = 3;
         // 1200 ms reads as "2 秒" in the expected text, so the countdown rounds up to whole
         // seconds.
         s.retryIn = std::chrono::milliseconds(1200);
         s.result = DownloadResult{DownloadCode::ConnectionLost, {}, 0};
       },
       false, "等待重试：连接中断。第 3 次中断，2 秒后重试"},
      {"paused", DownloadState::Paused, {}, false, "已暂停"},
      {"finished", DownloadState::Finished, {}, false, "已完成"},
      {"finished after breaks", DownloadState::Finished, [](DownloadStatus& s) { s.breaks = 4; }, false,
       "已完成（中断 4 次后续传完成）"},
      {"failed", DownloadState::Failed,
       [](DownloadStatus& s) { s.result = DownloadResult{DownloadCode::HttpStatus, "404", 0}; }, false,
       "失败：网站拒绝提供文件（HTTP 404）"},
      {"cancelled", DownloadState::Cancelled, {}, false, "已取消"},
      {"gone", DownloadState::Paused, {}, true, "文件已不在"},
  };
  // Each case starts from the same Entry and then applies its own change and its missing flag. The
  // case name goes into the failure message so a wrong line points at its case.
  for (const StateCase& c : cases) {
    DownloadEntry entry = Entry(1, "/tmp/x.zip", c.state);
    if (c.adjust) c.adjust(entry.status);
    entry.missing = c.missing;
    EXPECT_EQ(StateText(entry).toStdString(), c.text) << c.name;
  }
}

TEST(ByteFigureTest, EveryFigureIsUnder1000WithOneDecimalInUnitsOf1024) {
  const struct {
    double bytes;
    const char* figure;
  } cases[] = {
      {0, "0.0 KiB"},
      {512, "0.5 KiB"},
      {1024, "1.0 KiB"},
      {300 * 1024, "300.0 KiB"},
      {1023948, "999.9 KiB"},
      {1023949, "1.0 MiB"},  // 999.95 KiB: never "1000.0 KiB"
      {1042841, "1.0 MiB"},  // 1,018.4 KiB: never a four-figure number
      {19818086, "18.9 MiB"},
      {64.0 * 1024 * 1024, "64.0 MiB"},
      {1024.0 * 1024 * 1024, "1.0 GiB"},
      {5.5 * 1024 * 1024 * 1024 * 1024, "5.5 TiB"},
      {2048.0 * 1024 * 1024 * 1024 * 1024, "2048.0 TiB"},  // the largest unit holds on
      {-1, "0.0 KiB"},
  };
  // SpeedFigure must give the very same figure as ByteFigure, with only "/s" added. For example,
  // 512 bytes gives "0.5 KiB" and "0.5 KiB/s".
  for (const auto& c : cases) {
    EXPECT_EQ(ByteFigure(c.bytes).toStdString(), c.figure) << c.bytes;
    EXPECT_EQ(SpeedFigure(c.bytes).toStdString(), std::string(c.figure) + "/s") << c.bytes;
  }
}

TEST(DownloadStateTextTest, TheRowsFiguresFollowTheOneRule) {
  // The time left is the bytes left over the speed, rounded up. 2000 left at 1000 B/s gives 0:02.
  // 7 MiB at 60 MiB/s is about 0.12 s, which shows as 0:01. 1258291 bytes at 1 MiB/s is 1.2 s,
  // which shows as 0:02. The time left is left out when the speed is not settled, when nothing is
  // left or when the total is unknown. Finished and missing rows show one size only, the total; a
  // failed row shows no transfer line at all.
  const struct {
    const char* name;
    DownloadState state;
    std::uint64_t done;
    std::int64_t total;
    double speed;
    bool settled;
    bool missing;
    const char* size;
    const char* transfer;
  } cases[] = {
      {"running", DownloadState::Transferring, 2000, 4000, 1000, true, false, "2.0 KiB / 3.9 KiB",
       "1.0 KiB/s，剩余 0:02，1 个连接"},
      {"the time left hides until the speed is settled", DownloadState::Transferring, 2000, 4000, 1000, false, false,
       "2.0 KiB / 3.9 KiB", "1.0 KiB/s，1 个连接"},
      {"7 MiB left is never 0:00", DownloadState::Transferring, 57 << 20, 64 << 20, 60.0 * (1 << 20), true, false,
       "57.0 MiB / 64.0 MiB", "60.0 MiB/s，剩余 0:01，1 个连接"},
      {"rounded up", DownloadState::Transferring, 0, 1258291, 1 << 20, true, false, "0.0 KiB / 1.2 MiB",
       "1.0 MiB/s，剩余 0:02，1 个连接"},
      {"all in, none left to wait for", DownloadState::Transferring, 4000, 4000, 1000, true, false,
       "3.9 KiB / 3.9 KiB", "1.0 KiB/s，1 个连接"},
      {"size unknown", DownloadState::Transferring, 2000, -1, 1000, true, false, "2.0 KiB", "1.0 KiB/s，1 个连接"},
      {"failed", DownloadState::Failed, 2000, 4000, 0, false, false, "2.0 KiB / 3.9 KiB", ""},
      {"failed before a byte", DownloadState::Failed, 0, 4000, 0, false, false, "0.0 KiB / 3.9 KiB", ""},
      {"finished", DownloadState::Finished, 4000, 4000, 0, false, false, "3.9 KiB", ""},
      {"its file gone: the size it had", DownloadState::Paused, 2000, 4000, 0, false, true, "3.9 KiB", ""},
  };
  for (const auto& c : cases) {
    DownloadEntry entry = Entry(1, "/tmp/x.zip", c.state);
    entry.status.done = c.done;
    entry.status.total = c.total;
    entry.status.bytesPerSecond = c.speed;
    entry.status.speedSettled = c.settled;
    // A single connection, so every running line ends in the same "1 个连接".
    entry.status.connections = 1;
    entry.missing = c.missing;
    EXPECT_EQ(SizeText(entry).toStdString(), c.size) << c.name;
    EXPECT_EQ(TransferText(entry).toStdString(), c.transfer) << c.name;
  }
}

TEST(DownloadListModelTest, AThousandRowsPaintAndScrollUnderTheDelegate) {
  QTemporaryDir data;
  std::vector<DownloadEntry> entries;
  const DownloadState states[] = {DownloadState::Finished, DownloadState::Paused, DownloadState::Failed,
                                  DownloadState::Cancelled};
  // states[id % 4] gives the rows in turn: Paused for id % 4 == 1, Failed for 2, Cancelled for 3
  // and Finished for 0. That makes 250 finished rows, ids 4, 8, … 1000. Odd ids end in .zip and
  // even ids in .pdf.
  for (DownloadId id = 1; id <= 1000; ++id) {
    entries.push_back(Entry(id, QStringLiteral("/tmp/file-%1.%2").arg(id).arg(id % 2 ? "zip" : "pdf"), states[id % 4]));
  }
  // The rows reach the model only through the kept file, the same way a real start loads them.
  ASSERT_TRUE(SaveDownloadList(DownloadListPath(data.path()), entries));
  DownloadList list(data.path());
  ASSERT_EQ(list.model()->rowCount(), 1000);
  DownloadsWindow window(&list);
  window.show();
  QListView* view = window.listView();
  QScrollBar* bar = view->verticalScrollBar();
  // The list must overflow the viewport, or the scroll loop below would paint one position only.
  ASSERT_GT(bar->maximum(), 0);
  // Every position of a scroll through the whole list is painted.
  QElapsedTimer timer;
  timer.start();
  // Steps a page at a time from the top to the maximum and forces a synchronous repaint at each
  // position, so the delegate paints every row at least once.
  for (int value = 0; value <= bar->maximum(); value += bar->pageStep()) {
    bar->setValue(value);
    view->viewport()->repaint();
  }
  // A loose bound of 60 s, so that only a painter that is far too slow fails the test.
  EXPECT_LT(timer.elapsed(), 60000);

  // Pushes reach the row; removing takes it off.
  DownloadStatus status;
  status.state = DownloadState::Transferring;
  status.done = 3000;
  status.total = 4000;
  // Id 7 is a Cancelled row; a pushed status must replace what the row held.
  list.model()->update(7, status);
  EXPECT_EQ(list.model()->find(7)->status.done, 3000u);
  // Only the 250 Finished rows go: 1000 − 250 = 750. Id 4 is one of them, so it no longer has a
  // row.
  list.clearFinished();
  EXPECT_EQ(list.model()->rowCount(), 750);
  EXPECT_EQ(list.model()->rowOf(4), -1);
}

TEST(DownloadsWindowTest, KeysActOnTheCurrentRow) {
  QTemporaryDir data;
  QTemporaryDir downloads;
  const QString done = downloads.filePath("done.zip");
  Touch(done);
  // Two rows, id 2 Finished with a real file on disk and id 1 Cancelled whose file never existed.
  ASSERT_TRUE(SaveDownloadList(DownloadListPath(data.path()),
                               {Entry(2, done, DownloadState::Finished),
                                Entry(1, downloads.filePath("other.zip"), DownloadState::Cancelled)}));
  DownloadList list(data.path());
  DownloadsWindow window(&list);
  QStringList shown;
  // Records the files asked to be shown instead of starting a file manager. The failure callback
  // is ignored here.
  window.setFileShower([&](const QString& file, std::function<void()>) { shown.append(file); });
  window.showAndActivate();
  QListView* view = window.listView();
  // Makes the row of id 2 the current one, so that the keys below act on it.
  window.bringForward(2);

  // Enter on a finished row shows its file; the menu key opens the row's menu.
  QTest::keyClick(view, Qt::Key_Return);
  EXPECT_EQ(shown, QStringList{done});
  // The menu key reaches a widget as a menu request from the keyboard (the window system
  // makes it): the menu opens at the current row, wherever the mouse is.
  QContextMenuEvent request(QContextMenuEvent::Keyboard, QPoint(0, 0), QPoint(0, 0));
  QApplication::sendEvent(view, &request);
  QMenu* menu = window.rowMenu();
  EXPECT_TRUE(menu->isVisible());
  // The menu either covers the centre of the current row or has its corner placed exactly there.
  // Either way it opens at the row and not at the mouse.
  EXPECT_TRUE(menu->geometry().contains(view->viewport()->mapToGlobal(view->visualRect(view->currentIndex()).center())) ||
              menu->pos() == view->viewport()->mapToGlobal(view->visualRect(view->currentIndex()).center()));
  // Collects the visible action texts and skips separators, so a change in grouping alone does not
  // fail the test.
  QStringList items;
  for (const QAction* action : menu->actions()) {
    if (!action->isSeparator()) items.append(action->text());
  }
  // Row actions come first, then the actions on the whole list, then the global settings; the full
  // order is checked as one string.
  EXPECT_EQ(items.join(' ').toStdString(), "暂停 取消 重试 打开文件夹 复制下载地址 校验文件… 从列表中删除 限速 全部继续 全部暂停 清除已完成 "
            "粘贴下载地址 全局限速 下载时阻止系统休眠");
  menu->close();

  // Delete takes the row off the list, never the file, and the next row is selected.
  QTest::keyClick(view, Qt::Key_Delete);
  EXPECT_EQ(list.model()->rowCount(), 1);
  EXPECT_EQ(list.model()->rowOf(2), -1);
  EXPECT_TRUE(QFileInfo::exists(done));
  ASSERT_EQ(view->selectionModel()->selectedRows().size(), 1);
  EXPECT_EQ(list.model()->at(view->selectionModel()->selectedRows()[0].row()).id, 1u);
  // The second Delete removes id 1, so the selection that moved to it is what the key acts on.
  QTest::keyClick(view, Qt::Key_Delete);
  EXPECT_EQ(list.model()->rowCount(), 0) << "Delete pressed again goes on down the list";
}

TEST(DownloadsWindowTest, CopyingAddressesCopiesTheFilePageOfEachThatNoLongerServesItsFile) {
  // A local server stands in for the site: /bytes/10 serves a file, while /missing refuses.
  testing::FixtureServer server;
  QTemporaryDir data;
  QTemporaryDir downloads;
  DownloadEntry serving = Entry(3, downloads.filePath("serving.bin"), DownloadState::Finished);
  serving.url = QByteArray::fromStdString(server.url("/bytes/10"));
  DownloadEntry expired = Entry(2, downloads.filePath("expired.bin"), DownloadState::Paused);
  expired.url = QByteArray::fromStdString(server.url("/missing"));  // a refusal, as of an expired token
  DownloadEntry withoutPage = Entry(1, downloads.filePath("nopage.bin"), DownloadState::Failed);
  // With no page, the entry has nothing to fall back on if its address is refused.
  withoutPage.page.clear();
  ASSERT_TRUE(SaveDownloadList(DownloadListPath(data.path()), {serving, expired, withoutPage}));
  DownloadList list(data.path());
  DownloadsWindow window(&list);
  window.show();
  const struct {
    QList<DownloadId> rows;
    QString clipboard;
    const char* said;
  } cases[] = {
      {{3}, QString::fromUtf8(serving.url), "已复制下载地址"},
      {{2}, expired.page, "下载地址已失效，已复制文件页面地址"},
      {{3, 2}, QString::fromUtf8(serving.url) + "\n" + expired.page,
       "已复制 1 个下载地址和 1 个文件页面地址（其下载地址已失效）"},
      // No page to fall back on: the address as it is, without a request.
      {{1}, "http://127.0.0.1/f/1", "已复制下载地址"},
  };
  for (const auto& c : cases) {
    // Each case selects exactly its own rows, taken by id through rowOf.
    window.listView()->clearSelection();
    for (DownloadId id : c.rows) {
      window.listView()->selectionModel()->select(list.model()->index(list.model()->rowOf(id)),
                                                  QItemSelectionModel::Select);
    }
    // The clipboard is cleared first so that the wait below sees only this copy's text.
    QGuiApplication::clipboard()->clear();
    // Counts the server's requests before the copy, so the no-page case can prove that none was
    // made.
    const int requests = server.requestCount();
    window.copyAddress();
    // Copying may first ask the server whether each address still serves its file. The result
    // therefore arrives through the event loop, and the test waits for it.
    EXPECT_TRUE(RunEventsUntil([&] { return !QGuiApplication::clipboard()->text().isEmpty(); }, kPatience)) << c.said;
    EXPECT_EQ(QGuiApplication::clipboard()->text(), c.clipboard) << c.said;
    EXPECT_EQ(window.statusLine()->currentMessage(), QString::fromUtf8(c.said));
    // For a row without a page, the address is copied as it stands and the server is never asked.
    if (c.rows == QList<DownloadId>{1}) {
      EXPECT_EQ(server.requestCount(), requests) << "no request without a page to fall back on";
    }
  }
}

TEST(DownloadListModelTest, RowsOfTheSameNameShowTheirFolder) {
  QTemporaryDir data;
  ASSERT_TRUE(SaveDownloadList(DownloadListPath(data.path()),
                               {Entry(3, "/srv/a/setup.exe", DownloadState::Finished),
                                Entry(2, "/srv/b/setup.exe", DownloadState::Finished),
                                Entry(1, "/srv/b/other.exe", DownloadState::Finished)}));
  DownloadList list(data.path());
  DownloadListModel& model = *list.model();
  // NameSharedRole is read through the model's data(), as the delegate reads it. Rows are found by
  // id, not by their position.
  const auto shared = [&](DownloadId id) { return model.index(model.rowOf(id)).data(DownloadListModel::NameSharedRole).toBool(); };
  // Ids 3 and 2 share the file name setup.exe in different folders. Id 1's other.exe has no twin.
  EXPECT_TRUE(shared(3));
  EXPECT_TRUE(shared(2));
  EXPECT_FALSE(shared(1));
  // Once id 3 is removed, id 2's name is unique again, so its folder is no longer needed to tell
  // it apart.
  list.remove(3);
  EXPECT_FALSE(shared(2)) << "alone again";
  // The tally follows the removal: three Finished rows less one.
  EXPECT_EQ(model.tally().finished, 2);
}

class DownloadListFileTest : public ::testing::Test {
 protected:
  // The list file inside this test's own data folder.
  QString path() const { return DownloadListPath(data_.path()); }
  // Every file in the data folder, so tests can tell that no temporary or set-aside file was left
  // over.
  QStringList files() const { return QDir(data_.path()).entryList(QDir::Files); }
  // Writes raw bytes as the list file, for lists the saver itself would never write.
  void write(const QByteArray& content) {
    QFile file(path());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
  }

  QTemporaryDir data_;
  QTemporaryDir downloads_;
};

TEST_F(DownloadListFileTest, ComesBackWithRunningDownloadsPausedAndVanishedFilesMarked) {
  const QString folder = downloads_.path();
  std::vector<DownloadEntry> entries = {
      Entry(1, folder + "/running.bin", DownloadState::Transferring),
      Entry(2, folder + "/waiting.bin", DownloadState::WaitingToRetry),
      Entry(3, folder + "/done.bin", DownloadState::Finished),
      Entry(4, folder + "/gone.bin", DownloadState::Paused),
      Entry(5, folder + "/deleted.bin", DownloadState::Finished),
      Entry(6, folder + "/failed.bin", DownloadState::Failed),
  };
  // The failed row carries a result with a path and a system error number, so the round trip must
  // keep the optional result with its code.
  entries[5].status.result = DownloadResult{DownloadCode::DiskFull, "/x", 28};
  entries[0].status.breaks = 2;
  entries[0].url = "http://127.0.0.1/\xd6\xd0.bin";  // bytes that are not UTF-8 come back as they were
  // Files on disk: partial files for the running, waiting and failed rows and the whole file for
  // done.bin. There is nothing for gone.bin or deleted.bin.
  for (const char* name : {"running.bin.part", "waiting.bin.part", "done.bin", "failed.bin.part"}) {
    Touch(folder + "/" + name);
  }
  ASSERT_TRUE(SaveDownloadList(path(), entries));
  // A save leaves only downloads.json behind, with no temporary copy beside it.
  EXPECT_EQ(files(), QStringList{"downloads.json"}) << "no temporary file left";

  const LoadedDownloadList loaded = LoadDownloadList(path());
  EXPECT_TRUE(loaded.setAside.isEmpty());
  ASSERT_EQ(loaded.entries.size(), 6u);
  const auto state = [&](int i) { return loaded.entries[static_cast<std::size_t>(i)].status.state; };
  const auto missing = [&](int i) { return loaded.entries[static_cast<std::size_t>(i)].missing; };
  // The running and waiting rows both come back Paused, because nothing runs at load.
  EXPECT_EQ(state(0), DownloadState::Paused);
  EXPECT_EQ(state(1), DownloadState::Paused);
  EXPECT_EQ(state(2), DownloadState::Finished);
  // The failed row keeps its partial file, so it is not missing.
  EXPECT_FALSE(missing(0) || missing(1) || missing(2) || missing(5));
  EXPECT_TRUE(missing(3)) << "its partial file is gone";
  EXPECT_TRUE(missing(4)) << "the finished file is gone";
  // The address, page, break count, done bytes and added time all come back unchanged.
  EXPECT_EQ(loaded.entries[0].url, entries[0].url);
  EXPECT_EQ(loaded.entries[0].page, entries[0].page);
  EXPECT_EQ(loaded.entries[0].status.breaks, 2);
  EXPECT_EQ(loaded.entries[0].status.done, 2000u);
  EXPECT_EQ(loaded.entries[0].added, entries[0].added);
  ASSERT_TRUE(loaded.entries[5].status.result);
  EXPECT_EQ(loaded.entries[5].status.result->code, DownloadCode::DiskFull);
}

struct BadListCase {
  const char* name;
  QByteArray content;
  const char* setAsideAs;
};

TEST_F(DownloadListFileTest, ADamagedOrNewerListStartsEmptyAndIsKeptAside) {
  const BadListCase cases[] = {
      {"cut short", R"({"format": "vantrel-downloads", "version": 1, "downloads": [{"id": 1, "tar)", "damaged"},
      {"not json", "\x00\xff garbage", "damaged"},
      {"another format", R"({"format": "other", "version": 1, "downloads": []})", "damaged"},
      {"bad entry", R"({"format": "vantrel-downloads", "version": 1, "downloads": [{"id": 1, "state": "odd", "target": "/x"}]})", "damaged"},
      {"newer", R"({"format": "vantrel-downloads", "version": 2, "downloads": [], "more": {}})", "newer"},
  };
  for (const BadListCase& c : cases) {
    // Empties the data folder before each case, so the file set aside by the last case cannot
    // satisfy this one.
    for (const QString& file : files()) QFile::remove(QDir(data_.path()).filePath(file));
    write(c.content);
    // Building the list is what reads the file and sets a bad one aside.
    DownloadList list(data_.path());
    EXPECT_EQ(list.model()->rowCount(), 0) << c.name;
    const QString aside = list.setAside();
    // The set-aside name is the list's name followed by "damaged" or "newer", whatever comes after
    // that.
    EXPECT_TRUE(QFileInfo(aside).fileName().startsWith(QStringLiteral("downloads.json.") + c.setAsideAs)) << c.name;
    QFile kept(aside);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly)) << c.name;
    // The content must be byte for byte what was written, so a newer program's list can still be
    // read later.
    EXPECT_EQ(kept.readAll(), c.content) << c.name << ": kept as it was";
    // No list file remains under the usual name, so the next save starts a new one.
    EXPECT_FALSE(QFileInfo::exists(path())) << c.name;
  }
}



// Writes size bytes of 'x'. Only the length matters to the start checks.
void WriteBytes(const QString& path, qint64 size) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(QByteArray(size, 'x'));
}

// What a kill leaves on disk beside a kept row, and what the next start makes of it.
struct DiskCase {
  const char* name;
  DownloadState kept;              // the state the list last wrote
  std::vector<const char*> files;  // of "file" (whole: 4000 bytes), "short", ".part", ".part.resume"
  DownloadState comesBack;
  bool missing;
  // Whether the .part.resume record is still on disk after the start.
  bool recordStays;
};

TEST_F(DownloadListFileTest, StartTellsWhatTheDiskHoldsAndWritesItBack) {
  const DiskCase cases[] = {
      // Killed after the file took its name, before the list said so (or the record went).
      {"killed just after the rename", DownloadState::Transferring, {"file", ".part.resume"},
       DownloadState::Finished, false, false},
      {"finished, record left behind", DownloadState::Finished, {"file", ".part.resume"}, DownloadState::Finished, false,
       false},
      {"paused with its partial file", DownloadState::Paused, {".part", ".part.resume"}, DownloadState::Paused, false,
       true},
      {"a partial file beside a whole one stays the download's", DownloadState::Transferring,
       {"file", ".part", ".part.resume"}, DownloadState::Paused, false, true},
      {"neither file nor partial file", DownloadState::Transferring, {}, DownloadState::Paused, true, false},
      {"a file of another length is not this download's", DownloadState::Paused, {"short"}, DownloadState::Paused,
       true, false},
  };
  const QString folder = downloads_.path();
  std::vector<DownloadEntry> entries;
  // Case i gets id i + 1 and the target "i.bin" in the downloads folder. Entry records 4000 bytes
  // of 4000 total, so only the 4000-byte "file" matches the row's length.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const QString target = QStringLiteral("%1/%2.bin").arg(folder).arg(i);
    entries.push_back(Entry(static_cast<DownloadId>(i + 1), target, cases[i].kept));
    // ".part" and ".part.resume" become empty files beside the target. "file" and "short" write
    // the target itself at two lengths.
    for (const QString file : cases[i].files) {
      if (file == "file") WriteBytes(target, 4000);
      if (file == "short") WriteBytes(target, 10);
      if (file.startsWith('.')) Touch(target + file);
    }
  }
  ASSERT_TRUE(SaveDownloadList(path(), entries));

  {
    DownloadList list(data_.path());
    QCoreApplication::processEvents();  // the write-back is queued for the loop
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      const DiskCase& c = cases[i];
      const DownloadEntry& entry = *list.model()->find(static_cast<DownloadId>(i + 1));
      // Case 0 shows a whole file beside a resume record. The row comes back Finished and the
      // record is removed. Where a partial file is present, the row stays Paused and the record
      // stays, even with a whole file beside it.
      EXPECT_EQ(entry.status.state, c.comesBack) << c.name;
      EXPECT_EQ(entry.missing, c.missing) << c.name;
      EXPECT_EQ(StateText(entry) == QString::fromUtf8("文件已不在"), c.missing) << c.name;
      EXPECT_EQ(QFileInfo::exists(entry.target + ".part.resume"), c.recordStays) << c.name;
      if (c.comesBack == DownloadState::Finished) {
        // A corrected Finished row shows the total size, 4000 bytes as "3.9 KiB".
        EXPECT_EQ(SizeText(entry), "3.9 KiB") << c.name;
      }
    }
  }
  // The kept file says so too: read without the disk's help, the rows are as corrected.
  for (std::size_t i = 0; i < std::size(cases); ++i) QFile::remove(QStringLiteral("%1/%2.bin").arg(folder).arg(i));
  // Read straight from the file, not through a new list, so this checks the corrections that were
  // written back.
  const LoadedDownloadList again = LoadDownloadList(path());
  ASSERT_EQ(again.entries.size(), std::size(cases));
  // Case 0 was kept as Transferring at 2000 bytes. It now reads Finished at 4000, the figures the
  // start wrote back.
  EXPECT_EQ(again.entries[0].status.state, DownloadState::Finished);
  EXPECT_EQ(again.entries[0].status.done, 4000u);
  EXPECT_EQ(again.entries[3].status.state, DownloadState::Paused) << "what ran comes back paused, and is kept so";
}

TEST(DownloadListTest, AListThatCannotBeWrittenSaysSoAndIsWrittenOnceItCan) {
  QTemporaryDir data;
  QTemporaryDir downloads;
  ASSERT_TRUE(SaveDownloadList(DownloadListPath(data.path()), {Entry(2, downloads.filePath("b.zip"), DownloadState::Failed),
                                                              Entry(1, downloads.filePath("a.zip"), DownloadState::Failed)}));
  DownloadList list(data.path());
  DownloadsWindow window(&list);
  window.show();
  // The status line holds a label named "saveProblem", which stays hidden until a save fails.
  auto* problem = window.statusLine()->findChild<QLabel*>("saveProblem");
  ASSERT_TRUE(problem);
  EXPECT_FALSE(problem->isVisible());

  // A folder where the new list would be made: the write fails, whoever runs the test (a
  // read-only folder stops no write of the superuser's).
  const QString blocker = DownloadListPath(data.path()) + ".new";
  // The child keeps the folder from being replaced by a file.
  ASSERT_TRUE(QDir().mkpath(blocker + "/inside"));
  // Removing a row makes the list save, and that save meets the blocker.
  list.remove(1);
  ASSERT_TRUE(RunEventsUntil([&] { return !list.saveProblem().isEmpty(); }, kPatience));
  EXPECT_TRUE(problem->isVisible());
  EXPECT_TRUE(problem->text().startsWith(QString::fromUtf8("无法保存下载列表"))) << problem->text().toStdString();
  EXPECT_TRUE(problem->text().contains(QString::fromUtf8("稍后会自动重试")));
  // The failed save leaves the last good file untouched with both rows, so it can still be loaded.
  EXPECT_EQ(LoadDownloadList(DownloadListPath(data.path())).entries.size(), 2u) << "the old list stays whole";

  // Nothing else changes: the write is tried again by itself, and the line goes.
  ASSERT_TRUE(QDir(blocker).removeRecursively());
  // The problem clears once a retried save succeeds, and the file then holds only id 2.
  ASSERT_TRUE(RunEventsUntil([&] { return list.saveProblem().isEmpty(); }, kPatience));
  EXPECT_FALSE(problem->isVisible());
  const LoadedDownloadList kept = LoadDownloadList(DownloadListPath(data.path()));
  ASSERT_EQ(kept.entries.size(), 1u);
  EXPECT_EQ(kept.entries[0].id, 2u);
}

TEST(KeptSettingsTest, EachProgramKeepsItsWindowSettingsInAFileOfItsOwn) {
  // Kept so the application name can be put back after the lambda below changes it.
  const QString name = QCoreApplication::applicationName();
  // The file of each program, as the running one names it; read as a file (never the
  // registry on Windows).
  const auto fileOf = [](const QString& program) {
    // Sets the application name as a side effect, since KeptSettingsFile names the file after the
    // running program.
    QCoreApplication::setApplicationName(program);
    return FromLocalPath(KeptSettingsFile());
  };
  const QString demoFile = fileOf("vantrel-demo");
  const QString productFile = fileOf("vantrel");
  // The two programs must keep their settings in different files.
  EXPECT_NE(demoFile, productFile);
  const auto keptIn = [](const QString& file) {
    // Reads the file directly in INI format, so the check never goes through the platform's
    // default store.
    return QSettings(file, QSettings::IniFormat).value("keptSettingsTest/folder").toString();
  };
  QCoreApplication::setApplicationName("vantrel-demo");
  Keep("keptSettingsTest/folder", "/demo/folder");
  // The write may come later, so the test waits for the value to appear in the demo's file.
  const bool written = RunEventsUntil([&] { return keptIn(demoFile) == "/demo/folder"; }, kPatience);
  // The name is put back before the expectations, so a failure cannot leave later tests running
  // under the demo's name.
  QCoreApplication::setApplicationName(name);
  EXPECT_TRUE(written) << demoFile.toStdString();
  EXPECT_TRUE(keptIn(productFile).isEmpty()) << "the demo's choice never reaches the program's file";
}

}  // namespace
}  // namespace vantrel

