#include "app/downloads/byte_figure.h"

#include <algorithm>
#include <iterator>

namespace vantrel {

QString ByteFigure(double bytes) {
  // From KiB up at every size: a count of bytes beside a figure in KiB would be a second
  // style. The unit steps up before the one decimal would round to 1000.0.
  double value = std::max(0.0, bytes) / static_cast<double>(kKiB);
  std::size_t unit = 0;
  while (value >= 999.95 && unit + 1 < std::size(kByteUnits)) {
    value /= 1024;
    ++unit;
  }
  return QStringLiteral("%1 %2").arg(value, 0, 'f', 1).arg(QLatin1String(kByteUnits[unit]));
}

QString SpeedFigure(double bytesPerSecond) {
  return ByteFigure(bytesPerSecond) + QStringLiteral("/s");
}

}  // namespace vantrel
