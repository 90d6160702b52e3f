#pragma once
// One search through the real window's controls, with the moments of the click and of the
// handler's return.

#include <QString>

#include "bench/app/stall_probe.h"
#include "tests/app/window_driver.h"

namespace vantrel::bench {

struct SearchMoments {
  Clock::time_point clicked;
  Clock::time_point returned;
  int rows = 0;
};

// Types `keyword` into 编辑框1 and clicks 按钮1 from the running event loop, which goes on
// a few milliseconds after the handler returns so a probe sees the loop run again.
SearchMoments SearchThroughWindow(testing::WindowDriver& driver, const QString& keyword);

}  // namespace vantrel::bench
