/*
 * Creates the main window with both site bases and shows it at once, and gives tests its controls
 * by object name. Rows reads five columns of each top-level item. AnswerNextMessage polls for an
 * application-modal message box, records it and clicks OK. During schedules an action that runs
 * only while an event loop turns, such as inside a fetch.
 */
#include "window_driver.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

namespace vantrel::testing {

WindowDriver::WindowDriver(const std::string& engineBase, const std::string& sharingBase,
                           TransferOptions options)
    : window_(std::make_unique<MainWindow>(SiteAddresses{engineBase, sharingBase}, options)) {
  window_->show();
}

// A 2 s connect and 3 s stall limit keep failing fetches short.
TransferOptions WindowDriver::ShortTimeouts() {
  TransferOptions options;
  options.connectTimeout = std::chrono::seconds(2);
  options.stallTimeout = std::chrono::seconds(3);
  return options;
}

std::vector<std::vector<QString>> WindowDriver::Rows() const {
  std::vector<std::vector<QString>> rows;
  for (int r = 0; r < list()->topLevelItemCount(); ++r) {
    std::vector<QString> cells;
    for (int c = 0; c < 5; ++c) cells.push_back(list()->topLevelItem(r)->text(c));
    rows.push_back(cells);
  }
  return rows;
}

std::vector<QString> WindowDriver::Links() const {
  std::vector<QString> links;
  for (const auto& row : Rows()) links.push_back(row[0]);
  return links;
}

void WindowDriver::AnswerNextMessage() {
  // The parentless timer polls every 10 ms until a box appears, so it must start before the
  // blocking action; it then deletes itself.
  auto* poll = new QTimer();
  QObject::connect(poll, &QTimer::timeout, [this, poll] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    messages_.push_back({box->windowTitle(), box->text()});
    box->button(QMessageBox::Ok)->click();
    poll->deleteLater();
  });
  poll->start(10);
}

void WindowDriver::During(int delayMs, std::function<void()> action) {
  QTimer::singleShot(delayMs, std::move(action));
}

}  // namespace vantrel::testing
