#include "tests/chaos/chaos_download.h"

#include <stdexcept>
#include <thread>

#include "download/resume_record.h"

namespace vantrel::testing {

ChaosResult ChaosDownload(const std::string& url, const std::filesystem::path& target, const ChaosOptions& options,
                          int connections) {
  // Today's download keeps one connection per file.
  if (connections != 1) throw std::invalid_argument("one connection per download");
  DownloadJob job(DownloadRequest{url, target, options.transfer, options.retry}, {});
  job.start();
  const auto deadline = std::chrono::steady_clock::now() + options.deadline;
  while (job.running() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ChaosResult result;
  if (job.running()) {
    result.hung = true;
    job.stop();
  }
  job.wait();
  result.result = *job.progress().result;
  return result;
}

HeldBytes ReadHeld(const std::filesystem::path& target) {
  HeldBytes held;
  held.partial = PartialPathFor(target);
  held.record = ResumeRecordPath(held.partial);
  const auto record = ReadResumeRecord(held.record);
  if (!record) return held;
  held.recorded = true;
  held.etag = record->etag;
  held.totalLength = record->totalLength;
  if (record->confirmed > 0) held.confirmed.emplace_back(0, record->confirmed);
  return held;
}

std::uint64_t ConfirmedCount(const HeldBytes& held) {
  std::uint64_t count = 0;
  for (const auto& [first, end] : held.confirmed) count += end - first;
  return count;
}

}  // namespace vantrel::testing
