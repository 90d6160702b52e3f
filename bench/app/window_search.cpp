#include "bench/app/window_search.h"

#include <QAbstractItemModel>
#include <QEventLoop>
#include <QTimer>

namespace vantrel::bench {

SearchMoments SearchThroughWindow(testing::WindowDriver& driver, const QString& keyword) {
  constexpr int kLoopAfterReturnMs = 20;
  SearchMoments moments;
  const QMetaObject::Connection rowHook =
      QObject::connect(driver.list()->model(), &QAbstractItemModel::rowsInserted, [&moments] {
        if (!moments.firstRow) moments.firstRow = Clock::now();
      });
  QEventLoop loop;
  QTimer::singleShot(0, [&] {
    moments.clicked = Clock::now();
    driver.Search(keyword);
    moments.returned = Clock::now();
    QTimer::singleShot(kLoopAfterReturnMs, &loop, &QEventLoop::quit);
  });
  loop.exec();
  QObject::disconnect(rowHook);
  moments.rows = driver.list()->topLevelItemCount();
  return moments;
}

}  // namespace vantrel::bench
