// The downloads window's tools of a download manager: the checksum of a finished file, the
// speed limits as the user sets them, and addresses given from outside the search.
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QStyle>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <chrono>

#include "app/desktop/tray_icon.h"
#include "app/downloads/checksum_dialog.h"
#include "app/downloads/download_list.h"
#include "app/downloads/download_list_file.h"
#include "app/downloads/download_state_text.h"
#include "app/downloads/download_view.h"
#include "app/downloads/downloads_window.h"
#include "app/downloads/file_checksum.h"
#include "app/downloads/file_type_icon.h"
#include "app/downloads/speed_limit_menu.h"
#include "sites/sample_sites.h"
#include "tests/download/program_run.h"
#include "tests/support/qt_events.h"

namespace vantrel {
namespace {

using namespace std::chrono_literals;
using testing::RunEventsUntil;

// A checksum of a small file, a window, a sample site's small file: all within seconds.
constexpr auto kPatience = 20s;

// The algorithm is chosen from the digest's length alone: 32 hex digits for MD5, 40 for SHA-1, 64
// for SHA-256.
TEST(ChecksumTest, APublishedChecksumIsToldByItsLength) {
  const struct {
    QString digest;
    std::optional<QCryptographicHash::Algorithm> algorithm;
  } cases[] = {
      {"900150983cd24fb0d6963f7d28e17f72", QCryptographicHash::Md5},
      {" A9993E364706816ABA3E25717850C26C9CD0D89D \n", QCryptographicHash::Sha1},
      {"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", QCryptographicHash::Sha256},
      {"900150983cd24fb0d6963f7d28e17f7", std::nullopt},    // one digit short
      {"900150983cd24fb0d6963f7d28e17f7g", std::nullopt},   // not hex
      {"", std::nullopt},
  };
  // The cases show that surrounding spaces, a trailing newline and upper-case digits are accepted,
  // while a wrong length, a non-hex digit or an empty string gives no algorithm.
  for (const auto& c : cases) EXPECT_EQ(AlgorithmOfDigest(c.digest), c.algorithm) << c.digest.toStdString();
}

TEST(FileTypeIconTest, AnIconLookedUpBeforeTheFirstRowLeavesTheRowsTheirFileTypesIcon) {
  // A desktop without a theme of its own, as under a bare window manager.
  QIcon::setThemeSearchPaths({QStringLiteral("/usr/share/icons")});
  // A bare theme with itself as fallback, so any themed icon found must come from the theme
  // UseCommonIconTheme sets.
  QIcon::setThemeName(QStringLiteral("hicolor"));
  QIcon::setFallbackThemeName(QStringLiteral("hicolor"));
  // Skipped where that icon theme is not installed, since the assertions would then have nothing
  // to find.
  if (!QFileInfo::exists("/usr/share/icons/Adwaita/index.theme")) GTEST_SKIP() << "no common icon theme here";
  UseCommonIconTheme();  // as the start does
  // A first run's save dialog looks icons up before any row is painted.
  QFileIconProvider().icon(QFileInfo(QStringLiteral("/nowhere/earlier.zip")));
  (void)QIcon::fromTheme(QStringLiteral("package-x-generic"));
  // The row's icon, looked up after those earlier lookups.
  const QIcon icon = FileTypeIcon(QStringLiteral("/nowhere/file.zip"));
  // A theme icon lists its sizes, while the style's plain file icon compared below is what a
  // failed lookup would leave.
  EXPECT_FALSE(icon.availableSizes().isEmpty()) << "the theme's icon, not the style's plain file";
  EXPECT_NE(icon.pixmap(32).toImage(), QApplication::style()->standardIcon(QStyle::SP_FileIcon).pixmap(32).toImage());
}

// Each test gets a three-byte file abc.txt and a saved download list whose single entry, id 1, is
// finished with 3 of 3 bytes; tests build their own DownloadList from data_.
class FinishedFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QFile file(folder_.filePath("abc.txt"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("abc");
    file.close();
    DownloadEntry entry;
    entry.id = 1;
    entry.url = "http://127.0.0.1:1/abc.txt";
    entry.target = folder_.filePath("abc.txt");
    entry.status.state = DownloadState::Finished;
    entry.status.done = 3;
    entry.status.total = 3;
    // The list is written to the path DownloadListPath derives from the data folder, where
    // DownloadList(data_.path()) then reads it.
    ASSERT_TRUE(SaveDownloadList(DownloadListPath(data_.path()), {entry}));
  }

  QTemporaryDir folder_;
  QTemporaryDir data_;
};

TEST_F(FinishedFileTest, TheChecksumOfTheFileIsShownAndAPastedOneComparedWithIt) {
  DownloadList list(data_.path());
  DownloadsWindow window(&list);
  // Selecting row 0 and calling checkSelected opens a ChecksumDialog as a child of the window.
  window.listView()->setCurrentIndex(list.model()->index(0));
  window.checkSelected();
  auto* dialog = window.findChild<ChecksumDialog*>();
  ASSERT_NE(dialog, nullptr);
  // The SHA-256 is computed in the background, so the test waits for the field to fill.
  ASSERT_TRUE(RunEventsUntil([&] { return !dialog->sha256Field()->text().isEmpty(); }, kPatience));
  QLineEdit* field = dialog->sha256Field();
  EXPECT_EQ(field->text(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // The whole value in sight: from the cursor before the first digit to the one after the
  // last, the field shows the whole text's width, and the start never scrolls out.
  const auto wholeInSight = [](QLineEdit* shown) {
    const auto cursorAt = [shown](int position) {
      shown->setCursorPosition(position);
      // Repaints right away so the line edit has scrolled to the cursor before its rectangle is
      // read.
      shown->repaint();  // where the line edit scrolls to show its cursor
      return shown->inputMethodQuery(Qt::ImCursorRectangle).toRect();
    };
    const QRect first = cursorAt(0);
    const QRect last = cursorAt(static_cast<int>(shown->text().size()));
    return last.x() - first.x() == shown->fontMetrics().horizontalAdvance(shown->text());
  };
  // The dialog leaves the cursor at the start, so the digest's beginning is what shows.
  EXPECT_EQ(field->cursorPosition(), 0);
  EXPECT_TRUE(wholeInSight(field)) << "nothing scrolled out";
  // Clicking copy puts the field's text on the clipboard and changes the button's label for a
  // while; the wait checks that it then changes back.
  QTest::mouseClick(dialog->copyButton(), Qt::LeftButton);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), field->text());
  EXPECT_EQ(dialog->copyButton()->text(), QString::fromUtf8("已复制")) << "the click shows that it copied";
  EXPECT_TRUE(RunEventsUntil([&] { return dialog->copyButton()->text() == QString::fromUtf8("复制"); }, kPatience));

  // Each pasted digest is compared with the hash of the same algorithm, picked by its length; the
  // verdict appears in the dialog and is also stored in the entry's checkVerdict.
  const struct {
    const char* pasted;
    const char* verdict;
  } cases[] = {
      {"900150983CD24FB0D6963F7D28E17F72", "校验一致"},  // the MD5 of "abc"
      {"a9993e364706816aba3e25717850c26c9cd0d89e", "校验不一致"},  // a SHA-1 one digit off
      {"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", "校验一致"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pasted);
    dialog->expectedField()->setText(c.pasted);
    EXPECT_TRUE(wholeInSight(dialog->expectedField())) << "the pasted value in sight as a whole";
    // Cleared first, so the wait below sees the new verdict and not the previous case's.
    dialog->verdictLabel()->clear();
    dialog->compare();
    ASSERT_TRUE(RunEventsUntil([&] { return !dialog->verdictLabel()->text().isEmpty(); }, kPatience));
    EXPECT_EQ(dialog->verdictLabel()->text(), QString::fromUtf8(c.verdict));
    EXPECT_EQ(list.model()->at(0).checkVerdict, QString::fromUtf8(c.verdict));
  }
}

TEST_F(FinishedFileTest, SpeedLimitsAreKeptAndShown) {
  {
    DownloadList list(data_.path());
    DownloadsWindow window(&list);
    window.listView()->setCurrentIndex(list.model()->index(0));
    // rowMenu() is called before rowSpeedLimitMenu() is used.
    window.rowMenu();
    // The custom dialog is replaced by one that always answers 300 KiB/s, i.e. 307,200 bytes per
    // second.
    window.rowSpeedLimitMenu()->setCustomLimitDialog([](std::uint64_t) { return std::optional<std::uint64_t>(300 * 1024); });
    // Triggers every action whose text starts with the given text, so a label with a value
    // appended still matches.
    const auto trigger = [](QMenu* menu, const QString& text) {
      for (QAction* action : menu->actions()) {
        if (action->text().startsWith(text)) action->trigger();
      }
    };
    trigger(window.rowSpeedLimitMenu(), QString::fromUtf8("自定义"));
    EXPECT_EQ(list.model()->at(0).speedLimit, 300u * 1024);
    // Sets the global limit to 2 MiB/s, 2,097,152 bytes per second, which the window's transfer
    // line then shows.
    trigger(window.globalSpeedLimitMenu(), "2.0 MiB/s");
    EXPECT_EQ(list.globalSpeedLimit(), 2u << 20);
    EXPECT_TRUE(window.transferLine()->text().contains("2.0 MiB/s")) << window.transferLine()->text().toStdString();
    // The limits in the units and the style of every other speed.
    QStringList items;
    for (QAction* action : window.rowSpeedLimitMenu()->actions()) {
      if (!action->isSeparator()) items.append(action->text());
    }
    // The custom entry now carries the 300.0 KiB/s just chosen, written in the same units and one
    // decimal as the fixed limits.
    EXPECT_EQ(items.join(' ').toStdString(),
              "不限速 128.0 KiB/s 512.0 KiB/s 1.0 MiB/s 2.0 MiB/s 5.0 MiB/s 10.0 MiB/s 自定义（300.0 KiB/s）…");
  }
  // The next run: the download's limit with it in the list, the global one in the settings.
  DownloadList list(data_.path());
  EXPECT_EQ(list.model()->at(0).speedLimit, 300u * 1024);
  EXPECT_EQ(list.globalSpeedLimit(), 2u << 20);
  DownloadsWindow window(&list);
  EXPECT_TRUE(window.transferLine()->text().contains("2.0 MiB/s"));
}

TEST_F(FinishedFileTest, TheStatusIconsMenuActsOnTheListAndItsTooltipFollowsTheBytes) {
  DownloadList list(data_.path());
  int shown = 0;
  int quits = 0;
  // The two callbacks count how often the tray asks to show the downloads window and to quit.
  TrayIcon tray(&list, [&] { ++shown; }, [&] { ++quits; });
  QStringList items;
  for (QAction* action : tray.menu()->actions()) {
    if (!action->isSeparator()) items.append(action->text());
  }
  EXPECT_EQ(items.join(' ').toStdString(), "下载 全部暂停 全部继续 退出");
  // The first action shows the window and the last one quits; each callback runs once.
  tray.menu()->actions().first()->trigger();
  tray.menu()->actions().last()->trigger();
  EXPECT_EQ(shown, 1);
  EXPECT_EQ(quits, 1);
  // With only the finished entry, the tooltip tells that nothing is in progress.
  EXPECT_TRUE(tray.toolTip().endsWith(QString::fromUtf8("没有正在进行的下载")));

  DownloadsWindow window(&list);
  DownloadStatus running;
  running.state = DownloadState::Transferring;
  running.done = 250;
  running.total = 1000;
  // 1,042,841 bytes per second is 1,018.4 KiB/s, which every place rounds to 1.0 MiB/s.
  running.bytesPerSecond = 1042841;  // 1,018.4 KiB/s
  DownloadEntry entry;
  entry.id = 2;
  entry.target = folder_.filePath("b.bin");
  entry.status = running;
  // Prepended, so the new entry is row 0; the tooltip's 25% is 250 of 1000 bytes.
  list.model()->prepend(entry);
  // The tooltip, the status line and the row write the speed alike.
  EXPECT_TRUE(tray.toolTip().endsWith(QString::fromUtf8("下载中 1 个，25%，1.0 MiB/s"))) << tray.toolTip().toStdString();
  EXPECT_TRUE(window.transferLine()->text().endsWith(QString::fromUtf8("下载中 1 个，1.0 MiB/s")))
      << window.transferLine()->text().toStdString();
  EXPECT_TRUE(TransferText(list.model()->at(0)).startsWith("1.0 MiB/s")) << TransferText(list.model()->at(0)).toStdString();
}

class OutsideAddressTest : public ::testing::Test {
 protected:
  // The program run starts with the fixture, before each test body uses its window and list.
  OutsideAddressTest() { run_.start(); }

  // True once the list holds exactly one finished row and the saved file's size equals the sample
  // site's size for that file id.
  bool savedWhole(const std::string& id) {
    return RunEventsUntil([&] {
      return run_.list().model()->rowCount() == 1 && run_.first().status.state == DownloadState::Finished;
    }, kPatience) && QFile(run_.first().target).size() == static_cast<qint64>(*SampleSites::fileSize(id));
  }

  SampleSites sites_;
  QTemporaryDir data_;
  QTemporaryDir folder_;
  // The run is given the sample sites' engine and sharing addresses, the data folder and the save
  // folder.
  testing::ProgramRun run_{{sites_.engineBase(), sites_.sharingBase()}, data_.path(), folder_.path()};
};

TEST_F(OutsideAddressTest, AFilePageIsReadAsThePlainDownloadReadsIt) {
  // The mailto address is not a download, so only the file page makes a row.
  run_.window().DownloadAddresses({QString::fromStdString(sites_.sharingBase() + "/file/123"), "mailto:someone@example.com"});
  EXPECT_TRUE(savedWhole("123"));
  // The row remembers the page it was downloaded from.
  EXPECT_EQ(run_.first().page.toStdString(), sites_.sharingBase() + "/file/123");
}

TEST_F(OutsideAddressTest, AnAddressPastedIntoTheDownloadsWindowIsFetched) {
  DownloadsWindow* downloads = run_.window().downloadView()->downloadsWindow();
  downloads->showAndActivate();
  // The downloads window must be active for the key press to reach its list.
  ASSERT_TRUE(RunEventsUntil([&] { return QApplication::activeWindow() == downloads; }, kPatience));
  // Spaces and a trailing newline around the address must be tolerated by the paste.
  QGuiApplication::clipboard()->setText(QString::fromStdString("  " + sites_.sharingBase() + "/file/124\n"));
  QTest::keyClick(downloads->listView(), Qt::Key_V, Qt::ControlModifier);
  EXPECT_TRUE(savedWhole("124"));
}

}  // namespace
}  // namespace vantrel
