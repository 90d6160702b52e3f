#pragma once
// Runs of the program in a test, one after another: the main window with its downloads
// over a data folder, the save dialog answered with the proposed name in a folder of the
// test, the quit question answered as the test says. A restart is the next run over the
// same folders.

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

#include "app/downloads/download_list.h"
#include "app/downloads/download_view.h"
#include "app/search/main_window.h"
#include "app/search/site_addresses.h"

namespace vantrel::testing {

class ProgramRun {
 public:
  // `prepare` makes the test's own connections to each run's window before it shows.
  ProgramRun(SiteAddresses sites, QString dataFolder, QString saveFolder,
             std::function<void(MainWindow&)> prepare = {});

  // The next run: its window shown, and the loop's first turn, where the list is brought
  // back, over.
  void start();
  // The run's window gone, as when the program ends.
  void end();

  MainWindow& window() { return *window_; }
  DownloadList& list() { return *window_->downloadView()->downloads(); }
  const DownloadEntry& first() { return list().model()->at(0); }

  // What the quit question answers from now on (at first no: the downloads run on).
  void answerQuit(bool quit) { quit_ = quit; }
  // The running files the quit question named, each time it was asked.
  const std::vector<QStringList>& asked() const { return asked_; }

 private:
  const SiteAddresses sites_;
  const QString dataFolder_;
  const QString saveFolder_;
  const std::function<void(MainWindow&)> prepare_;
  bool quit_ = false;
  std::vector<QStringList> asked_;
  std::unique_ptr<MainWindow> window_;
};

}  // namespace vantrel::testing
