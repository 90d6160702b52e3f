// Hundreds of random user actions against slow sample sites, many of them fired from
// timers while a fetch lets events run, so that handlers nest. Afterwards the list must
// be one some run of complete handlers could leave: whole pages' rows, one after another.

#include <gtest/gtest.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <functional>
#include <random>
#include <vector>

#include "app/downloads/download_view.h"
#include "print_qstring.h"
#include "served_rows.h"
#include "sites/sample_sites.h"
#include "tests/app/window_driver.h"

namespace vantrel::testing {
namespace {

constexpr unsigned kSeed = 20240517;
constexpr int kActions = 400;
// The run stops issuing actions after this long even when some are left.
constexpr std::chrono::seconds kActionBudget{40};

const QString kKeywords[] = {"report", "hits3", "hits45", "empty", "nocount", "年度", "a b"};
const QString kUsers[] = {"joe", "nobody", "张三", "ann", "bob"};

// What the window shows at one moment between actions.
struct Snapshot {
  Rows rows;
  QString address;
  QString label;
};

class StressRun {
 public:
  StressRun()
      : driver_(sites_.engineBase(), sites_.sharingBase(), {std::chrono::seconds(5), std::chrono::seconds(5)}) {
    DownloadView* view = driver_.window().downloadView();
    view->setSaveDialog([this](const QString& proposed) { return ChooseTarget(proposed); });
    QObject::connect(view, &DownloadView::downloadFinished, [this] { ++downloadsFinished_; });
    QObject::connect(DownloadItem(), &QAction::triggered, [this] { ++downloadsAsked_; });
    QObject::connect(view, &DownloadView::navigationComplete, [this] { ++navigationsDone_; });
    // Answers the message of an empty keyword and closes a popup its chooser missed.
    QObject::connect(&janitor_, &QTimer::timeout, [] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) box->button(QMessageBox::Ok)->click();
      if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
    });
    janitor_.start(100);
  }

  void Run() {
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < kActions && clock.elapsed() < kActionBudget.count() * 1000; ++i) {
      if (Chance(0.1)) sites_.setResponseDelay(std::chrono::milliseconds(Pick(2, 40)));
      std::function<void()> action = RandomAction();
      if (Chance(0.45)) {
        // Fires inside whatever handler is waiting on the network by then.
        ++scheduled_;
        QTimer::singleShot(Pick(0, 80), [this, action] {
          nested_ += depth_ > 0;
          Perform(action);
          --scheduled_;
        });
      } else {
        Perform(action);
        Record();
      }
    }
    // Every scheduled action gets its turn before the end.
    QElapsedTimer drain;
    drain.start();
    while (scheduled_ > 0 && drain.elapsed() < 20000) QTest::qWait(20);
    EXPECT_EQ(scheduled_, 0);
    Record();
  }

  // Esc while a slow search waits for its page: the window closes and the search ends
  // without touching it.
  void EscapeDuringASearch() {
    sites_.setResponseDelay(std::chrono::milliseconds(2000));
    driver_.radio("单选框1")->click();
    WindowDriver::During(100, [this] {
      // A progress window shown meanwhile may have taken the focus, as a user's click would.
      driver_.window().activateWindow();
      // The shortcut goes by the widgets' active window, which follows the platform's.
      if (QTest::qWaitFor([this] { return QApplication::activeWindow() == &driver_.window(); })) {
        QTest::keyClick(driver_.list(), Qt::Key_Escape);
      }
    });
    driver_.Search("report");
    EXPECT_FALSE(driver_.window().isVisible());
    Record();
    sites_.setResponseDelay(std::chrono::milliseconds(0));
  }

  // Until every download asked for has been decided and every file saved, so that no
  // progress window opens later.
  void WaitForDownloadsToSettle() {
    QElapsedTimer clock;
    clock.start();
    const auto settled = [this] { return navigationsDone_ == downloadsAsked_ && downloadsFinished_ == saves_; };
    while (!settled() && clock.elapsed() < 20000) QTest::qWait(20);
    EXPECT_EQ(navigationsDone_, downloadsAsked_);
    EXPECT_EQ(downloadsFinished_, saves_);
  }

  void ExpectEverySnapshotFromCompleteHandlers() {
    const ServedPages pages = PagesServedBy(sites_);
    for (std::size_t i = 0; i < snapshots_.size(); ++i) {
      const Snapshot& shot = snapshots_[i];
      EXPECT_TRUE(IsRunOfWholeBlocks(shot.rows, pages.blocks)) << "snapshot " << i << " of " << shot.rows.size() << " rows";
      EXPECT_TRUE(IsServedAddressOrEmpty(shot.address, pages)) << "snapshot " << i << ": " << shot.address;
      EXPECT_TRUE(shot.label.isEmpty() || pages.labels.contains(shot.label)) << "snapshot " << i << ": " << shot.label;
    }
  }

  int snapshots() const { return static_cast<int>(snapshots_.size()); }
  int nested() const { return nested_; }
  int downloadsOffered() const { return offered_; }
  std::size_t requests() const { return sites_.requests().size(); }

 private:
  bool Chance(double p) { return std::bernoulli_distribution(p)(random_); }
  int Pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
  template <typename T, std::size_t N>
  const T& PickOf(const T (&items)[N]) {
    return items[static_cast<std::size_t>(Pick(0, static_cast<int>(N) - 1))];
  }

  void Perform(const std::function<void()>& action) {
    ++depth_;
    action();
    --depth_;
  }

  void Record() {
    snapshots_.push_back({driver_.Rows(), driver_.edit("编辑框3")->text(), driver_.label()});
  }

  // Choices are drawn now, when the action is made, so the run depends on the seed alone.
  std::function<void()> RandomAction() {
    switch (Pick(0, 9)) {
      case 0:
      case 1: {
        const QString keyword = PickOf(kKeywords);
        return [this, keyword] {
          driver_.radio("单选框1")->click();
          driver_.Search(keyword);
        };
      }
      case 2: {
        const QString user = PickOf(kUsers);
        return [this, user] {
          driver_.radio("单选框2")->click();
          driver_.Search(user);
        };
      }
      case 3:
        return [this] { driver_.Click("下一页"); };
      case 4:
        return [this] { driver_.Click("上一页"); };
      case 5: {
        const char* radio = Chance(0.5) ? "单选框1" : "单选框2";
        return [this, radio] { driver_.radio(radio)->click(); };
      }
      case 6: {
        const int pick = Pick(-1, 30);
        return [this, pick] { SelectRow(pick); };
      }
      case 7:
        return [this] { DownloadItem()->trigger(); };
      case 8: {
        const bool choose = Chance(0.5);
        const int row = Pick(0, 30);
        const int wait = Pick(0, 30);
        return [this, choose, row, wait] { RightClick(choose, row, wait); };
      }
      default: {
        // Now and then an empty keyword box: the message, answered.
        const bool empty = Chance(0.2);
        const QString keyword = empty ? QString() : PickOf(kKeywords);
        return [this, keyword] { driver_.Search(keyword); };
      }
    }
  }

  QAction* DownloadItem() { return driver_.window().menuBar()->actions().at(0)->menu()->actions().at(0); }

  // -1 (or a row past the end) clears the selection.
  void SelectRow(int row) {
    QTreeWidget* list = driver_.list();
    if (row < 0 || row >= list->topLevelItemCount()) {
      list->clearSelection();
    } else {
      list->setCurrentItem(list->topLevelItem(row));
    }
  }

  // A right-click on the list, on a row or below the last; after `waitMs` the popup is
  // dismissed, or its item chosen.
  void RightClick(bool choose, int row, int waitMs) {
    QTimer::singleShot(waitMs, [choose] {
      auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      if (!popup) return;
      QAction* item = popup->actions().at(0);
      popup->close();
      if (choose) item->trigger();
    });
    QTreeWidget* list = driver_.list();
    QWidget* viewport = list->viewport();
    QTreeWidgetItem* item = list->topLevelItem(row);
    const QPoint at = item ? list->visualItemRect(item).center() : QPoint(5, viewport->height() - 3);
    if (item) list->setCurrentItem(item);
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, viewport->mapToGlobal(at));
    QApplication::sendEvent(viewport, &event);
  }

  // Every other file offered is cancelled, the rest saved in the run's own folder.
  QString ChooseTarget(const QString& proposed) {
    ++offered_;
    if (offered_ % 2 == 1) return {};
    ++saves_;
    return QDir(folder_.path()).filePath(QString::number(offered_) + "-" + QFileInfo(proposed).fileName());
  }

  // The counters and the folder outlive the window, whose download view reports to them.
  int depth_ = 0;
  int nested_ = 0;
  int scheduled_ = 0;
  int offered_ = 0;
  int saves_ = 0;
  int downloadsFinished_ = 0;
  int downloadsAsked_ = 0;
  int navigationsDone_ = 0;
  std::mt19937 random_{kSeed};
  std::vector<Snapshot> snapshots_;
  SampleSites sites_;
  QTemporaryDir folder_;
  WindowDriver driver_;
  QTimer janitor_;
};

TEST(Stress, RandomActionsWhileFetchesAreSlowLeaveOnlyWholePagesInTheList) {
  StressRun run;
  run.Run();
  run.WaitForDownloadsToSettle();
  run.EscapeDuringASearch();
  run.ExpectEverySnapshotFromCompleteHandlers();
  // The run did what it is for: many requests, handlers nested, downloads offered.
  EXPECT_GT(run.requests(), 200u);
  EXPECT_GT(run.nested(), 50);
  EXPECT_GT(run.downloadsOffered(), 2);
  std::printf("stress: %d snapshots, %d nested actions, %zu requests, %d downloads offered\n", run.snapshots(),
              run.nested(), run.requests(), run.downloadsOffered());
}

}  // namespace
}  // namespace vantrel::testing
