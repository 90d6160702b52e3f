// The window right after start, the popup menu and Esc.

#include <QAccessible>
#include <QApplication>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QMenu>
#include <QMenuBar>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTimer>
#include <QtTest/QTest>
#include <gtest/gtest.h>

#include "app/downloads/download_view.h"
#include "window_driver.h"

namespace vantrel::testing {
namespace {

// Passed as both URLs of every WindowDriver here; these tests look at layout, menus, keys and
// accessible texts, and the one search they run expects no hit count in the label.
constexpr char kNowhere[] = "http://127.0.0.1:1";

// Each control is looked up by object name and must sit at exactly this rectangle in its parent's
// coordinates; ASSERT_NE ends the test at the first missing name, so the loop never reads through
// a null pointer.
TEST(WindowStart, ControlsStandWhereTheDescriptionPutsThem) {
  WindowDriver driver(kNowhere, kNowhere);
  struct Place {
    const char* name;
    QRect geometry;
  };
  // QRect takes x, y, width, height, so 编辑框1 spans x 83 to 306 and ends just left of 按钮1 at 316;
  // the order of entries does not matter, since each is checked on its own.
  const Place places[] = {
      {"单选框2", {11, 34, 68, 14}},  {"单选框1", {11, 19, 68, 14}},
      {"编辑框3", {0, 272, 383, 18}}, {"编辑框2", {0, 253, 384, 24}},
      {"超文本浏览框1", {384, 32, 8, 16}}, {"标签2", {16, 63, 193, 24}},
      {"超级列表框1", {0, 94, 392, 157}}, {"下一页", {302, 63, 72, 24}},
      {"上一页", {219, 63, 72, 24}},  {"按钮1", {316, 17, 64, 24}},
      {"编辑框1", {83, 17, 224, 24}},
  };
  for (const Place& place : places) {
    const auto* widget = driver.control<QWidget>(place.name);
    ASSERT_NE(widget, nullptr) << place.name;
    EXPECT_EQ(widget->geometry(), place.geometry) << place.name;
  }
}

TEST(WindowStart, StartsInSearchAllWithPreviousDisabledAndEmptyFields) {
  WindowDriver driver(kNowhere, kNowhere);
  MainWindow& window = driver.window();
  EXPECT_EQ(window.windowTitle(), "Vantrel V1.1");
  // Equal minimum and maximum sizes are how a fixed size shows, and comparing them to each other
  // keeps the test free of pixel values.
  EXPECT_EQ(window.minimumSize(), window.maximumSize()) << "fixed size";
  EXPECT_FALSE(window.windowFlags() & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(window.windowFlags() & Qt::WindowMaximizeButtonHint);

  EXPECT_TRUE(driver.radio("单选框1")->isChecked());
  EXPECT_FALSE(driver.radio("单选框2")->isChecked());
  EXPECT_EQ(driver.radio("单选框1")->text(), "搜索全部");
  EXPECT_EQ(driver.radio("单选框2")->text(), "搜索用户");
  EXPECT_FALSE(driver.button("上一页")->isEnabled());
  EXPECT_TRUE(driver.button("下一页")->isEnabled());
  EXPECT_EQ(driver.button("按钮1")->text(), "搜索");
  for (const char* name : {"编辑框1", "编辑框2", "编辑框3"}) EXPECT_TRUE(driver.edit(name)->text().isEmpty()) << name;
  EXPECT_TRUE(driver.label().isEmpty());
  EXPECT_FALSE(driver.control<DownloadView>("超文本浏览框1")->isVisible());
  EXPECT_TRUE(window.pageText().empty());
  // None of the three push buttons may be default or auto-default, so none becomes the default
  // button, not even while it holds focus.
  for (const char* name : {"按钮1", "上一页", "下一页"}) {
    EXPECT_FALSE(driver.button(name)->autoDefault()) << name;
    EXPECT_FALSE(driver.button(name)->isDefault()) << name;
  }
}

// Column 0 holds the link and is hidden, so its width is skipped by `column > 0`; the four shown
// widths add up to 385, inside the list's 392. Sorting stays off, so rows keep the order they were
// added in.
TEST(WindowStart, ListHasFiveColumnsWithTheLinkColumnHidden) {
  WindowDriver driver(kNowhere, kNowhere);
  QTreeWidget* list = driver.list();
  ASSERT_EQ(list->columnCount(), 5);
  const QStringList titles = {"", "文件名", "大小", "格式", "时间"};
  const int widths[] = {0, 180, 80, 50, 75};
  for (int column = 0; column < 5; ++column) {
    EXPECT_EQ(list->headerItem()->text(column), titles[column]);
    if (column > 0) {
      EXPECT_EQ(list->columnWidth(column), widths[column]);
    }
  }
  EXPECT_TRUE(list->isColumnHidden(0));
  EXPECT_FALSE(list->isHeaderHidden());
  EXPECT_FALSE(list->isSortingEnabled());
  EXPECT_EQ(list->selectionMode(), QAbstractItemView::SingleSelection);
  EXPECT_EQ(list->selectionBehavior(), QAbstractItemView::SelectRows);
  EXPECT_EQ(list->editTriggers(), QAbstractItemView::NoEditTriggers);
  EXPECT_EQ(list->topLevelItemCount(), 0);
}

// The hidden link column takes no room: "文件名" starts at the list's left edge in the
// header and in every row, and the four shown columns fit without a sideways scroll bar.
TEST(WindowStart, TheHiddenLinkColumnTakesNoRoom) {
  WindowDriver driver(kNowhere, kNowhere);
  QTreeWidget* list = driver.list();
  // The five texts fill the five columns in order, with the link in hidden column 0.
  auto* row = new QTreeWidgetItem(QStringList{"http://pan.example/file/1", "a.doc", "1 KB", "doc", "2024"});
  list->addTopLevelItem(row);
  // Header sections and scroll bar visibility are settled only once the window is shown, exposed
  // and its pending events are processed.
  driver.window().show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&driver.window()));
  QApplication::processEvents();
  // A position of 0 for section 1 means the hidden section 0 takes no pixels; the rect check does
  // the same for a row cell.
  EXPECT_EQ(list->header()->sectionViewportPosition(1), 0);
  EXPECT_EQ(list->visualRect(list->model()->index(0, 1)).x(), 0);
  // Header and viewport start at the same x, so header sections line up with the cells below them.
  EXPECT_EQ(list->header()->geometry().x(), list->viewport()->geometry().x());
  EXPECT_FALSE(list->horizontalScrollBar()->isVisible());
}

TEST(WindowStart, MenuBarHoldsTheDownloadItem) {
  WindowDriver driver(kNowhere, kNowhere);
  const QList<QAction*> menus = driver.window().menuBar()->actions();
  ASSERT_EQ(menus.size(), 1);
  EXPECT_EQ(menus[0]->text(), "菜单");
  ASSERT_NE(menus[0]->menu(), nullptr);
  const QList<QAction*> items = menus[0]->menu()->actions();
  ASSERT_EQ(items.size(), 1);
  EXPECT_EQ(items[0]->text(), "普通下载");
  EXPECT_TRUE(items[0]->isEnabled());
  EXPECT_TRUE(items[0]->shortcut().isEmpty());
}

// Right-clicks the list at `where` and reports the entries of the popup that opened.
QStringList PopupEntriesAfterRightClick(WindowDriver& driver, QPoint where) {
  QStringList entries;
  // sendEvent below runs the list's context-menu handling at once; the zero-time timer is taken up
  // by the popup's own event loop while the popup is up, reads its entries and closes it so the
  // call returns. If no QMenu is the active popup, nothing is read and the caller's comparison
  // fails.
  QTimer::singleShot(0, [&entries] {
    if (auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
      for (const QAction* action : popup->actions()) entries << action->text();
      popup->close();
    }
  });
  QWidget* viewport = driver.list()->viewport();
  // The position is in viewport coordinates; the global one is mapped from it for the popup's
  // placement.
  QContextMenuEvent event(QContextMenuEvent::Mouse, where, viewport->mapToGlobal(where));
  QApplication::sendEvent(viewport, &event);
  return entries;
}

TEST(WindowPopup, RightClickOnARowAndBelowTheLastRowOpensTheMenu) {
  WindowDriver driver(kNowhere, kNowhere);
  auto* item = new QTreeWidgetItem(QStringList{"", "a.doc"});
  driver.list()->addTopLevelItem(item);
  const QPoint onRow = driver.list()->visualItemRect(item).center();
  // With a single row at the top, 5 px above the viewport's bottom edge lies below every row,
  // where no item is hit.
  const QPoint belowRows(10, driver.list()->viewport()->height() - 5);
  EXPECT_EQ(PopupEntriesAfterRightClick(driver, onRow), QStringList{"普通下载"});
  EXPECT_EQ(PopupEntriesAfterRightClick(driver, belowRows), QStringList{"普通下载"});
}

TEST(WindowKeys, EscapeClosesTheWindowFromAnyControl) {
  // Each focus gets a fresh driver, since Esc hides the window; the focus is set on an edit, the
  // list and a button so no kind of control keeps the key to itself.
  for (const char* focus : {"编辑框1", "超级列表框1", "按钮1"}) {
    WindowDriver driver(kNowhere, kNowhere);
    driver.window().activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&driver.window()));
    QWidget* widget = driver.control<QWidget>(focus);
    widget->setFocus();
    QTest::keyClick(widget, Qt::Key_Escape);
    EXPECT_FALSE(driver.window().isVisible()) << focus;
  }
}

// The names of the controls that Tab (or Shift+Tab) visits from the focus at start, until
// it comes round again.
QStringList TabCycle(Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  // A name is recorded before its Tab, and the loop stops at the first name seen again, so the
  // list is one full round; the cap of 20 presses ends a chain that never comes back.
  QStringList visited;
  for (int presses = 0; presses < 20; ++presses) {
    QWidget* focus = QApplication::focusWidget();
    if (!focus || visited.contains(focus->objectName())) break;
    visited << focus->objectName();
    QTest::keyClick(focus, Qt::Key_Tab, modifiers);
  }
  return visited;
}

void ShowActive(WindowDriver& driver) {
  driver.window().activateWindow();
  // QApplication::focusWidget, which TabCycle starts from, needs the window to be active.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&driver.window()));
}

TEST(WindowKeys, TabEntersTheModeButtonsAtTheCheckedOne) {
  WindowDriver driver(kNowhere, kNowhere);
  ShowActive(driver);
  // Only the checked radio button is a tab stop: 单选框2 is absent, as are the disabled 上一页, the
  // hidden DownloadView and the label.
  EXPECT_EQ(TabCycle().join(' ').toStdString(), "单选框1 编辑框3 编辑框2 超级列表框1 下一页 按钮1 编辑框1");

  // Checked with the mouse: the tab stop moves along, also for Shift+Tab.
  QTest::mouseClick(driver.radio("单选框2"), Qt::LeftButton);
  ASSERT_TRUE(driver.radio("单选框2")->isChecked());
  driver.edit("编辑框1")->setFocus();
  for (const auto modifiers : {Qt::NoModifier, Qt::ShiftModifier}) {
    const QStringList cycle = TabCycle(modifiers);
    EXPECT_TRUE(cycle.contains("单选框2")) << cycle.join(' ').toStdString();
    EXPECT_FALSE(cycle.contains("单选框1")) << cycle.join(' ').toStdString();
  }

  // Checked with an arrow key, and from the program (as a test or a nested click would).
  driver.radio("单选框2")->setFocus();
  // Up from 单选框2 moves the check to 单选框1; SelectUserMode then checks 单选框2 again without mouse or
  // keys, and the tab stop must follow.
  QTest::keyClick(driver.radio("单选框2"), Qt::Key_Up);
  ASSERT_TRUE(driver.radio("单选框1")->isChecked());
  driver.SelectUserMode();
  driver.edit("编辑框1")->setFocus();
  const QStringList cycle = TabCycle();
  EXPECT_TRUE(cycle.contains("单选框2")) << cycle.join(' ').toStdString();
  EXPECT_FALSE(cycle.contains("单选框1")) << cycle.join(' ').toStdString();
}

// What a screen reader gets for each control: a Chinese name and description of its own.
TEST(WindowAccessibility, EveryControlHasItsOwnChineseNameAndDescription) {
  WindowDriver driver(kNowhere, kNowhere);
  // The 11 controls of the geometry table plus the menu bar make 12; a further direct child of the
  // central widget fails the count.
  QList<QWidget*> controls = driver.window().centralWidget()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
  controls << driver.window().menuBar();
  ASSERT_EQ(controls.size(), 12);
  QStringList names;
  for (QWidget* control : controls) {
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(control);
    ASSERT_NE(accessible, nullptr) << control->objectName().toStdString();
    const QString name = accessible->text(QAccessible::Name);
    const QString description = accessible->text(QAccessible::Description);
    for (const QString& text : {name, description}) {
      // \p{Han} matches any Han character; both the name and the description must contain one.
      EXPECT_TRUE(text.contains(QRegularExpression("\\p{Han}"))) << control->objectName().toStdString() << ": " << text.toStdString();
    }
    // Names must be unique across the 12 controls; descriptions may repeat.
    EXPECT_FALSE(names.contains(name)) << name.toStdString();
    names << name;
  }
  EXPECT_EQ(QAccessible::queryAccessibleInterface(driver.edit("编辑框1"))->text(QAccessible::Name), "关键字");
  EXPECT_EQ(QAccessible::queryAccessibleInterface(driver.list())->text(QAccessible::Name), "搜索结果");

  // The hit count's label is read out with its count once a search has set it.
  driver.Search("abc");
  // The count sits between the colon and 条, and here that stretch is empty.
  EXPECT_EQ(QAccessible::queryAccessibleInterface(driver.control<QLabel>("标签2"))->text(QAccessible::Name),
            "共搜索到： 条");
}

}  // namespace
}  // namespace vantrel::testing
