#include "download/download_job.h"

#include <system_error>

#include "download/durable_file.h"
#include "download/partial_file.h"
#include "download/resume_record.h"
#include "download/resume_sink.h"
#include "download/speed_estimate.h"

namespace vantrel {
namespace {

using Clock = std::chrono::steady_clock;

// How often a run samples its progress while a try is under way.
constexpr std::chrono::milliseconds kSampleInterval{100};

// Whether a record describes bytes that a range request may continue: some bytes held,
// all of them still in the file, and a validator to ask for the same version with.
bool CanContinue(const std::optional<ResumeRecord>& record, std::uint64_t fileSize) {
  return record && record->confirmed > 0 && record->confirmed <= fileSize &&
         !IfRangeValidator(record->etag, record->lastModified).empty();
}

// Whether a fresh answer already shows that the file is no longer the recorded one.
bool Contradicts(const ResponseHead& head, const ResumeRecord& record) {
  return (!head.etag.empty() && head.etag != record.etag) ||
         (!head.lastModified.empty() && head.lastModified != record.lastModified) ||
         (head.status == 200 && head.contentLength && record.totalLength && *head.contentLength != *record.totalLength);
}

}  // namespace

std::filesystem::path PartialPathFor(const std::filesystem::path& target) {
  std::filesystem::path partial = target;
  return partial += ".part";
}

// One run of a job on its thread: tries until the file is whole, a failure cannot be
// mended by another try, or the owner ends it.
class DownloadJob::Run {
 public:
  Run(DownloadJob& job, std::unique_ptr<FileTransfer> early)
      : job_(job),
        early_(std::move(early)),
        file_(job.partialPath()),
        sink_(file_, job.recordPath()) {}

  DownloadResult run();

 private:
  // The first try; none when the partial file already holds the whole file.
  std::unique_ptr<FileTransfer> firstTry();
  std::unique_ptr<FileTransfer> nextTry(std::uint64_t offset);
  // Waits for the try to end, sampling progress; false when the owner ends the run.
  void follow(FileTransfer& transfer);
  // Waits before the next retry; false when the owner ends the run meanwhile.
  bool waitToRetry(std::chrono::milliseconds wait, const DownloadResult& failure);
  std::chrono::milliseconds retryWait(int retry, const ResponseHead& head) const;
  DownloadResult ended(Ending ending, const DownloadResult& otherwise);
  DownloadResult complete();
  void sample();
  Ending ending() const;
  // Why the try was ended from outside: the partial file was found gone between writes.
  std::optional<DownloadResult> lost_;

  DownloadJob& job_;
  std::unique_ptr<FileTransfer> early_;
  PartialFile file_;
  ResumeSink sink_;
  SpeedEstimate speed_;
};

std::unique_ptr<FileTransfer> DownloadJob::Run::nextTry(std::uint64_t offset) {
  sink_.expect(offset);
  const TransferRequest request{job_.request_.url, job_.request_.transfer, offset, offset > 0 ? sink_.ifRange() : Text()};
  auto transfer = std::make_unique<FileTransfer>(request);
  transfer->saveTo(&sink_);
  return transfer;
}

std::unique_ptr<FileTransfer> DownloadJob::Run::firstTry() {
  auto record = ReadResumeRecord(job_.recordPath());
  bool resume = CanContinue(record, file_.sizeOnOpen());
  if (resume && early_ && early_->state() != TransferState::Running && Contradicts(early_->head(), *record)) {
    resume = false;
  }
  if (resume) {
    // The early transfer started at byte 0; the held bytes are asked for no second time.
    early_.reset();
    sink_.setKnown(*record);
    {
      std::lock_guard lock(job_.mutex_);
      job_.progress_.resumedFrom = record->confirmed;
    }
    // An earlier run ended between its last byte and the rename: nothing is left to ask
    // for, and a range from the end would only be refused.
    if (record->totalLength == record->confirmed && file_.sizeOnOpen() == record->confirmed) return nullptr;
    return nextTry(record->confirmed);
  }
  if (!early_) return nextTry(0);
  sink_.expect(0);
  early_->saveTo(&sink_);
  return std::move(early_);
}

void DownloadJob::Run::sample() {
  const std::uint64_t done = sink_.bytesWritten();
  speed_.add(Clock::now(), done);
  std::lock_guard lock(job_.mutex_);
  job_.progress_.done = done;
  job_.progress_.total = sink_.totalLength();
  job_.progress_.bytesPerSecond = speed_.bytesPerSecond();
}

DownloadJob::Ending DownloadJob::Run::ending() const {
  std::lock_guard lock(job_.mutex_);
  return job_.ending_;
}

void DownloadJob::Run::follow(FileTransfer& transfer) {
  {
    std::lock_guard lock(job_.mutex_);
    job_.current_ = &transfer;
    job_.progress_.phase = DownloadPhase::Transferring;
    job_.progress_.lastFailure.reset();
    // An ending asked for before the try was known reaches it here.
    if (job_.ending_ != Ending::None) transfer.cancel();
  }
  // An ending asked for meanwhile cancels the transfer, which ends this wait; so does a
  // partial file deleted under a transfer that sends nothing to write.
  while (!transfer.waitFinished(kSampleInterval)) {
    sample();
    if (!lost_ && (lost_ = file_.checkPresent())) transfer.cancel();
  }
  transfer.wait();
  {
    std::lock_guard lock(job_.mutex_);
    job_.current_ = nullptr;
  }
  sample();
}

std::chrono::milliseconds DownloadJob::Run::retryWait(int retry, const ResponseHead& head) const {
  const RetryOptions& options = job_.request_.retry;
  if (const auto asked = ParseRetryAfter(head.retryAfter, std::chrono::system_clock::now());
      asked && *asked <= options.longestRetryAfter) {
    return *asked;
  }
  return options.firstWait * (1 << (retry - 1));
}

bool DownloadJob::Run::waitToRetry(std::chrono::milliseconds wait, const DownloadResult& failure) {
  const auto until = Clock::now() + wait;
  std::unique_lock lock(job_.mutex_);
  job_.retryNow_ = false;
  job_.progress_.phase = DownloadPhase::WaitingToRetry;
  job_.progress_.lastFailure = failure;
  while (job_.ending_ == Ending::None && !job_.retryNow_) {
    const auto now = Clock::now();
    if (now >= until || file_.checkPresent()) break;
    job_.progress_.retryIn = std::chrono::ceil<std::chrono::milliseconds>(until - now);
    job_.wake_.wait_for(lock, std::min<Clock::duration>(until - now, kSampleInterval));
  }
  job_.progress_.retryIn = std::chrono::milliseconds(0);
  return job_.ending_ == Ending::None;
}

DownloadResult DownloadJob::Run::ended(Ending ending, const DownloadResult& otherwise) {
  sink_.checkpoint();
  if (const auto gone = file_.checkPresent(); gone && gone->code == DownloadCode::PartialFileDeleted) {
    // Nothing is left to resume, so the record goes too, under a lock of its own: the
    // name is no longer this run's file.
    file_.discard();
    std::error_code error;
    if (!std::filesystem::exists(job_.partialPath(), error)) RemovePartialFile(job_.partialPath());
    std::lock_guard lock(job_.mutex_);
    job_.progress_.done = 0;
  } else if (ending == Ending::Cancel || file_.confirmed() == 0) {
    // A cancelled download leaves nothing behind, and one that holds no byte has nothing
    // to resume.
    file_.discard();
  } else {
    file_.close();
  }
  switch (ending) {
    case Ending::Cancel:
      return {DownloadCode::Cancelled, ""};
    case Ending::Stop:
      return {DownloadCode::Stopped, ""};
    case Ending::None:
      break;
  }
  return otherwise;
}

DownloadResult DownloadJob::Run::complete() {
  // The bytes reach the disk before the name does: a power cut must never leave the final
  // name on a file that lacks some of them.
  if (auto failed = file_.finish()) return ended(Ending::None, *failed);
  // Renamed while the lock is held: no other download takes the name in between.
  std::error_code error;
  std::filesystem::rename(job_.partialPath(), job_.request_.target, error);
  if (error) {
    file_.close();
    return {DownloadCode::WriteFailed, job_.request_.target.string(), error.value()};
  }
  std::filesystem::remove(job_.recordPath(), error);
  file_.discard();  // the name is the target's now, so this only closes
  // The new name (and the record's removal) reach the disk before the download says so.
  if (const auto unsynced = SyncFolder(FolderOf(job_.request_.target))) {
    return {DownloadCode::WriteFailed, unsynced->path.string(), unsynced->systemError};
  }
  return {};
}

DownloadResult DownloadJob::Run::run() {
  if (auto failed = file_.open()) return *failed;
  {
    std::lock_guard lock(job_.mutex_);
    job_.held_ = true;
  }
  std::unique_ptr<FileTransfer> transfer = firstTry();
  if (!transfer) return complete();
  int retry = 0;
  while (true) {
    const std::uint64_t before = sink_.bytesWritten();
    follow(*transfer);
    const DownloadResult result = lost_ ? *lost_ : transfer->result();
    if (!lost_ && (result.saved() || sink_.refusedAsWhole(transfer->head()))) return complete();
    if (const Ending ending = this->ending(); ending != Ending::None) return ended(ending, result);
    // New bytes on disk: the line works again, so the retries count afresh.
    if (sink_.bytesWritten() > before) retry = 0;
    if (!IsWorthRetrying(result.code) || ++retry > job_.request_.retry.maxRetries) return ended(Ending::None, result);
    sink_.checkpoint();
    // The try broke off after the last byte (before the end of a chunked body, say).
    if (sink_.holdsWholeFile()) return complete();
    {
      std::lock_guard lock(job_.mutex_);
      job_.progress_.retry = retry;
    }
    if (!waitToRetry(retryWait(retry, transfer->head()), result)) return ended(ending(), result);
    if (auto gone = file_.checkPresent()) return ended(Ending::None, *gone);
    transfer.reset();
    transfer = nextTry(file_.confirmed());
  }
}

DownloadJob::DownloadJob(DownloadRequest request, Finished finished, std::unique_ptr<FileTransfer> early)
    : request_(std::move(request)), finished_(std::move(finished)), early_(std::move(early)) {
  progress_.maxRetries = request_.retry.maxRetries;
}

DownloadJob::~DownloadJob() {
  stop();
  wait();
}

std::filesystem::path DownloadJob::partialPath() const {
  return PartialPathFor(request_.target);
}

std::filesystem::path DownloadJob::recordPath() const {
  return ResumeRecordPath(partialPath());
}

void DownloadJob::start() {
  std::lock_guard lock(mutex_);
  if (running_) return;
  if (thread_.joinable()) thread_.join();
  running_ = true;
  held_ = false;
  ending_ = Ending::None;
  retryNow_ = false;
  progress_ = DownloadProgress{};
  progress_.maxRetries = request_.retry.maxRetries;
  thread_ = std::thread([this, early = std::move(early_)]() mutable {
    const DownloadResult result = Run(*this, std::move(early)).run();
    finish(result);
  });
}

void DownloadJob::finish(const DownloadResult& result) {
  {
    std::lock_guard lock(mutex_);
    progress_.phase = DownloadPhase::Finished;
    progress_.result = result;
    progress_.lastFailure.reset();
    running_ = false;
  }
  if (finished_) finished_(result);
}

void DownloadJob::retryNow() {
  std::lock_guard lock(mutex_);
  retryNow_ = true;
  wake_.notify_all();
}

void DownloadJob::cancel() {
  {
    std::lock_guard lock(mutex_);
    if (running_) {
      ending_ = Ending::Cancel;
      if (current_) current_->cancel();
      wake_.notify_all();
      return;
    }
    if (progress_.result && progress_.result->saved()) return;
  }
  wait();
  early_.reset();
  // A run refused because another download holds the file owns nothing to remove.
  if (held_) RemovePartialFile(partialPath());
}

void DownloadJob::stop() {
  std::lock_guard lock(mutex_);
  if (!running_) return;
  ending_ = Ending::Stop;
  if (current_) current_->cancel();
  wake_.notify_all();
}

void DownloadJob::wait() {
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

bool DownloadJob::running() const {
  std::lock_guard lock(mutex_);
  return running_;
}

DownloadProgress DownloadJob::progress() const {
  std::lock_guard lock(mutex_);
  return progress_;
}

}  // namespace vantrel
