/*
 * Each start builds a fresh main window over the same data folder, ties its save dialog and quit
 * question to this object's settings, lets the test prepare it, then shows it and keeps events
 * going briefly; end destroys that window.
 */
#include "tests/download/program_run.h"

#include <QDir>
#include <QFileInfo>

#include <chrono>
#include <utility>

#include "tests/support/qt_events.h"

namespace vantrel::testing {

ProgramRun::ProgramRun(SiteAddresses sites, QString dataFolder, QString saveFolder,
                       std::function<void(MainWindow&)> prepare)
    : sites_(std::move(sites)),
      dataFolder_(std::move(dataFolder)),
      saveFolder_(std::move(saveFolder)),
      prepare_(std::move(prepare)) {}

void ProgramRun::start() {
  window_ = std::make_unique<MainWindow>(sites_);
  DownloadView* view = window_->downloadView();
  view->setDataFolder(dataFolder_);
  // Only the proposed file name is kept, so every save lands in the test's folder whatever folder
  // was proposed.
  view->setSaveDialog([this](const QString& proposed) { return QDir(saveFolder_).filePath(QFileInfo(proposed).fileName()); });
  window_->setQuitQuestion([this](const QStringList& running) {
    asked_.push_back(running);
    return quit_;
  });
  if (prepare_) prepare_(*window_);
  window_->show();
  KeepEventsGoingFor(std::chrono::milliseconds(50));
}

void ProgramRun::end() {
  window_.reset();
}

}  // namespace vantrel::testing
