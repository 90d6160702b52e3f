// The downloads window while downloads run, against a minimal Qt window in the same run:
//  1. the longest gap between two turns of the window's event loop over 10 s, with 5,000
//     and with 1,000 rows listed and 3 downloads running (the floor: a bare window's loop);
//  2. the time from the quit question's answer 退出 to the last window closing, with 3
//     downloads running, and with every sync of the disk 300 ms slower (a sync shim
//     preloaded into a child run); the floor: closing a bare window.
// The start-up with 1,000 rows is startup_bench's.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/downloads/download_list.h"
#include "app/downloads/download_list_file.h"
#include "app/downloads/download_view.h"
#include "app/downloads/downloads_window.h"
#include "app/search/main_window.h"
#include "bench/app/stall_probe.h"
#include "bench/report/figure_line.h"
#include "net/curl_setup.h"
#include "sites/sample_sites.h"

extern char** environ;

namespace vantrel::bench {
namespace {

constexpr auto kRunFor = std::chrono::seconds(10);
constexpr int kQuitRuns = 3;
constexpr char kQuitChild[] = "--quit-once";

// Turns the event loop for `time`.
void KeepTurning(std::chrono::milliseconds time) {
  QEventLoop loop;
  QTimer::singleShot(time, &loop, &QEventLoop::quit);
  loop.exec();
}

bool WaitFor(const std::function<bool()>& condition, std::chrono::seconds limit = std::chrono::seconds(30)) {
  const auto until = Clock::now() + limit;
  while (!condition()) {
    if (Clock::now() > until) return false;
    KeepTurning(std::chrono::milliseconds(10));
  }
  return true;
}

// The three slow downloads (about 1 MiB/s per connection: they run for the whole measure).
void StartThree(DownloadList& list, const SampleSites& sites, const QString& folder) {
  const QByteArray url = QByteArray::fromStdString(sites.sharingBase() + "/dl/slow/slow-line.zip");
  for (int i = 1; i <= 3; ++i) list.add(url, {}, QDir(folder).filePath(QStringLiteral("slow-%1.zip").arg(i)));
}

bool AllTransfer(DownloadList& list) {
  int transferring = 0;
  for (const DownloadEntry& entry : list.model()->entries()) {
    transferring += entry.status.state == DownloadState::Transferring ? 1 : 0;
  }
  return transferring == 3;
}

double LongestGapOfABareWindow() {
  QWidget window;
  window.resize(560, 420);
  window.show();
  StallProbe probe;
  probe.start();
  const auto from = Clock::now();
  KeepTurning(kRunFor);
  probe.stop();
  return probe.longestStall(from, Clock::now()).count();
}

double LongestGapWithRows(int rows, const SampleSites& sites) {
  QTemporaryDir data;
  QTemporaryDir files;
  std::vector<DownloadEntry> entries;
  for (int id = rows; id >= 1; --id) {
    DownloadEntry entry;
    entry.id = static_cast<DownloadId>(id + 3);
    entry.url = "http://127.0.0.1/f/" + QByteArray::number(id);
    entry.target = files.filePath(QStringLiteral("file-%1.zip").arg(id));
    entry.status.state = DownloadState::Finished;
    entry.status.done = entry.status.total = 1000000;
    entries.push_back(entry);
  }
  SaveDownloadList(DownloadListPath(data.path()), entries);
  DownloadList list(data.path());
  DownloadsWindow window(&list);
  window.show();
  StartThree(list, sites, files.path());
  if (!WaitFor([&] { return AllTransfer(list); })) return -1;
  window.bringForward(list.model()->at(0).id);  // a selected running row, as a user watches it
  StallProbe probe;
  probe.start();
  const auto from = Clock::now();
  KeepTurning(kRunFor);
  probe.stop();
  const double longest = probe.longestStall(from, Clock::now()).count();
  return AllTransfer(list) ? longest : -1;
}

double CloseABareWindow() {
  std::vector<double> times;
  for (int run = 0; run < kQuitRuns; ++run) {
    QWidget window;
    window.show();
    KeepTurning(std::chrono::milliseconds(100));
    const auto from = Clock::now();
    window.close();
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - from).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// One quit in this process: prints "quit <ms to the last window closed> <ms to the records
// written>" and ends as the program ends.
int QuitOnce() {
  SampleSites sites;
  QTemporaryDir data;
  QTemporaryDir files;
  MainWindow window(SiteAddresses{sites.engineBase(), sites.sharingBase()});
  window.downloadView()->setDataFolder(data.path());
  window.show();
  DownloadList& list = *window.downloadView()->downloads();
  StartThree(list, sites, files.path());
  window.downloadView()->downloadsWindow()->showInBackground(&window);
  if (!WaitFor([&] { return AllTransfer(list); })) return 1;
  Clock::time_point answered;
  window.setQuitQuestion([&](const QStringList&) {
    answered = Clock::now();
    return true;
  });
  window.close();
  const auto closed = Clock::now();
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (top->isVisible()) return 2;
  }
  const bool written = window.downloadView()->finishDownloads(Clock::now() + std::chrono::seconds(5));
  const auto ended = Clock::now();
  std::printf("quit %.3f %.3f %d\n", std::chrono::duration<double, std::milli>(closed - answered).count(),
              std::chrono::duration<double, std::milli>(ended - answered).count(), written ? 1 : 0);
  std::fflush(stdout);
  std::_Exit(0);  // as the program does past its deadline: nothing more waits
}

struct Quit {
  double closedMs = -1;
  double writtenMs = -1;
};

// Runs QuitOnce in a child, the shim preloaded with `syncDelayMs` (none when 0).
Quit QuitInChild(const char* self, int syncDelayMs) {
  std::vector<std::string> variables;
  if (syncDelayMs > 0) {
    variables.push_back("LD_PRELOAD=" VANTREL_SYNC_SHIM);
    variables.push_back("VANTREL_SYNC_DELAY_MS=" + std::to_string(syncDelayMs));
    variables.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
  }
  std::vector<char*> environment;
  for (std::string& variable : variables) environment.push_back(variable.data());
  for (char** variable = environ; *variable; ++variable) {
    if (syncDelayMs == 0 || !std::string_view(*variable).starts_with("ASAN_OPTIONS=")) environment.push_back(*variable);
  }
  environment.push_back(nullptr);
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
  char* arguments[] = {const_cast<char*>(self), const_cast<char*>(kQuitChild), nullptr};
  pid_t child = -1;
  const int spawned = posix_spawn(&child, self, &actions, nullptr, arguments, environment.data());
  posix_spawn_file_actions_destroy(&actions);
  close(pipeFds[1]);
  std::string output;
  char buffer[256];
  for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;) output.append(buffer, static_cast<std::size_t>(n));
  close(pipeFds[0]);
  int status = 0;
  if (spawned != 0 || waitpid(child, &status, 0) != child) return {};
  Quit quit;
  int written = 0;
  if (std::sscanf(output.c_str(), "quit %lf %lf %d", &quit.closedMs, &quit.writtenMs, &written) != 3) return {};
  return quit;
}

Quit MedianQuit(const char* self, int syncDelayMs) {
  std::vector<Quit> quits;
  for (int run = 0; run < kQuitRuns; ++run) quits.push_back(QuitInChild(self, syncDelayMs));
  std::sort(quits.begin(), quits.end(), [](const Quit& a, const Quit& b) { return a.closedMs < b.closedMs; });
  return quits[quits.size() / 2];
}

}  // namespace
}  // namespace vantrel::bench

int main(int argc, char** argv) {
  using namespace vantrel::bench;
  const vantrel::CurlGlobal curl;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QTemporaryDir home;  // the kept settings and the download folder of a scratch user
  qputenv("HOME", home.path().toUtf8());
  qunsetenv("XDG_CONFIG_HOME");
  QApplication application(argc, argv);
  if (argc > 1 && std::string(argv[1]) == kQuitChild) return QuitOnce();

  vantrel::SampleSites sites;
  const double bare = LongestGapOfABareWindow();
  const double rows5000 = LongestGapWithRows(5000, sites);
  const double rows1000 = LongestGapWithRows(1000, sites);
  PrintFigureLine("1. longest event-loop gap, 5,000 rows, 3 downloads, 10 s", rows5000, "ms", "bare Qt window", bare);
  PrintFigureLine("1. longest event-loop gap, 1,000 rows, 3 downloads, 10 s", rows1000, "ms", "bare Qt window", bare);

  const double closeBare = CloseABareWindow();
  const Quit quick = MedianQuit(argv[0], 0);
  const Quit slow = MedianQuit(argv[0], 300);
  PrintFigureLine("2. 退出 to last window closed, 3 downloads", quick.closedMs, "ms", "closing a bare window", closeBare);
  PrintFigureLine("2. 退出 to last window closed, 3 downloads, syncs +300 ms", slow.closedMs, "ms",
                  "closing a bare window", closeBare);
  std::printf("(records and list written after 退出: %.0f ms; with syncs +300 ms: %.0f ms)\n", quick.writtenMs,
              slow.writtenMs);
  return 0;
}
