/*
 * Runs the search from a zero-delay timer inside a local event loop and stamps the clock around
 * driver.Search. The loop is kept alive 20 ms longer before the rows are counted.
 */
#include "bench/app/window_search.h"

#include <QEventLoop>
#include <QTimer>

namespace vantrel::bench {

SearchMoments SearchThroughWindow(testing::WindowDriver& driver, const QString& keyword) {
  constexpr int kLoopAfterReturnMs = 20;
  SearchMoments moments;
  QEventLoop loop;
  QTimer::singleShot(0, [&] {
    moments.clicked = Clock::now();
    driver.Search(keyword);
    moments.returned = Clock::now();
    QTimer::singleShot(kLoopAfterReturnMs, &loop, &QEventLoop::quit);
  });
  loop.exec();
  moments.rows = driver.list()->topLevelItemCount();
  return moments;
}

}  // namespace vantrel::bench
