#include "app/search/busy_cursor.h"

#include <QCursor>
#include <QVariant>

namespace vantrel {
namespace {

// How many guards hold the window busy, kept on the window itself.
constexpr char kBusyGuardsProperty[] = "vantrelBusyGuards";

int BusyGuards(const QWidget* window) {
  return window->property(kBusyGuardsProperty).toInt();
}

}  // namespace

BusyCursor::BusyCursor(QWidget* window) : window_(window) {
  const int guards = BusyGuards(window);
  if (guards == 0) window->setCursor(Qt::BusyCursor);
  window->setProperty(kBusyGuardsProperty, guards + 1);
}

BusyCursor::~BusyCursor() {
  if (!window_) return;
  const int guards = BusyGuards(window_) - 1;
  window_->setProperty(kBusyGuardsProperty, guards);
  if (guards == 0) window_->unsetCursor();
}

}  // namespace vantrel
