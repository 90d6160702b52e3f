#pragma once

#include <QPointer>
#include <QWidget>

namespace vantrel {

// Shows the busy cursor over a window for as long as a guard for it lives, and takes it
// off again when the last one ends, on every way out of the scope. A click
// handled while another waits for a page holds a guard of its own; the cursor stays busy
// until both are done. The busy cursor, not the wait cursor: the window still takes
// clicks while it loads.
class BusyCursor {
 public:
  explicit BusyCursor(QWidget* window);
  ~BusyCursor();
  BusyCursor(const BusyCursor&) = delete;
  BusyCursor& operator=(const BusyCursor&) = delete;

 private:
  QPointer<QWidget> window_;
};

}  // namespace vantrel
