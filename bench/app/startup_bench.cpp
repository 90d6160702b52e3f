// Start-up: from the program's start to the first turn of its event loop, the product
// (with a downloads list of 1,000 entries, ten of them unfinished) against a minimal Qt
// Widgets program with the same controls, runs interleaved, the median of each.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "app/downloads/download_list_file.h"
#include "bench/report/figure_line.h"

extern char** environ;

namespace {

constexpr int kRuns = 15;
constexpr int kEntries = 1000;
constexpr int kUnfinished = 10;

long long NowNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

struct Start {
  double wallMs = -1;  // from the spawn to the moment the program printed
  double cpuMs = -1;   // user + system time of the whole process, its exit included
};

Start TimeToFirstTurn(const std::string& program) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
  pid_t pid = 0;
  const long long started = NowNs();
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipeFds[1]);
  std::string output;
  char buffer[64];
  for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;) output.append(buffer, static_cast<std::size_t>(n));
  close(pipeFds[0]);
  int status = 0;
  rusage usage{};
  if (spawned != 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
      output.empty()) {
    return {};
  }
  const auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; };
  return {static_cast<double>(std::stoll(output) - started) / 1e6, ms(usage.ru_utime) + ms(usage.ru_stime)};
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  const QString folder = QCoreApplication::applicationDirPath();
  const std::string product = QDir(folder).filePath("startup_probe").toStdString();
  const std::string reference = QDir(folder).filePath("startup_reference").toStdString();

  // A home of its own, with the product's downloads list in its data folder; and one
  // without a list.
  const QTemporaryDir home;
  const QTemporaryDir emptyHome;
  qputenv("HOME", home.path().toUtf8());
  qunsetenv("XDG_DATA_HOME");
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  std::vector<vantrel::DownloadEntry> entries;
  for (int i = 1; i <= kEntries; ++i) {
    vantrel::DownloadEntry entry;
    entry.id = static_cast<vantrel::DownloadId>(i);
    entry.url = "http://files.example/f/" + QByteArray::number(i) + ".zip";
    entry.page = QStringLiteral("http://share.example/file/%1").arg(i);
    entry.target = home.filePath(QStringLiteral("Downloads/file-%1.zip").arg(i));
    entry.status.state = i <= kUnfinished ? vantrel::DownloadState::Paused : vantrel::DownloadState::Finished;
    entry.status.done = 1000000;
    entry.status.total = 2000000;
    entry.added = QDateTime::currentDateTimeUtc();
    entries.push_back(entry);
  }
  const QString listPath = vantrel::DownloadListPath(home.filePath(".local/share/vantrel"));
  if (!vantrel::SaveDownloadList(listPath, entries)) {
    std::fprintf(stderr, "cannot write %s\n", qPrintable(listPath));
    return 1;
  }

  const auto inHome = [](const QTemporaryDir& where, const std::string& program) {
    qputenv("HOME", where.path().toUtf8());
    return TimeToFirstTurn(program);
  };
  std::vector<Start> productTimes;
  std::vector<Start> emptyTimes;
  std::vector<Start> referenceTimes;
  inHome(home, product);  // warms the page cache for each
  inHome(home, reference);
  for (int run = 0; run < kRuns; ++run) {
    const Start p = inHome(home, product);
    const Start e = inHome(emptyHome, product);
    const Start r = inHome(home, reference);
    if (p.wallMs < 0 || e.wallMs < 0 || r.wallMs < 0) {
      std::fprintf(stderr, "a probe failed\n");
      return 1;
    }
    productTimes.push_back(p);
    emptyTimes.push_back(e);
    referenceTimes.push_back(r);
  }
  const auto wall = [](const std::vector<Start>& starts) {
    std::vector<double> values;
    for (const Start& s : starts) values.push_back(s.wallMs);
    return Median(values);
  };
  // CPU time moves less than wall time on a busy machine; it counts the exit as well.
  const auto cpu = [](const std::vector<Start>& starts) {
    std::vector<double> values;
    for (const Start& s : starts) values.push_back(s.cpuMs);
    return Median(values);
  };
  std::printf("start to first event-loop turn, median of %d interleaved runs each\n", kRuns);
  vantrel::bench::PrintFigureLine("start-up with 1,000 downloads listed", wall(productTimes), "ms",
                                  "minimal Qt Widgets window", wall(referenceTimes));
  vantrel::bench::PrintFigureLine("start-up without a downloads list", wall(emptyTimes), "ms",
                                  "minimal Qt Widgets window", wall(referenceTimes));
  vantrel::bench::PrintFigureLine("start-up CPU time, 1,000 downloads listed", cpu(productTimes), "ms",
                                  "minimal Qt Widgets window", cpu(referenceTimes));
  return 0;
}
