/*
 * Each public call becomes a closure posted to the Loop, so the caller returns at once and the
 * loop's thread does the work. Ids are drawn before posting, so the caller holds one at once. A
 * command whose lookup or download the loop no longer finds does nothing.
 */
#include "download/download_engine.h"

#include "download/engine_loop.h"

namespace vantrel {

std::filesystem::path PartialPathFor(const std::filesystem::path& target) {
  std::filesystem::path partial = target;
  // Appending with += extends the name itself, so "dir/file.zip" becomes "dir/file.zip.part"; /=
  // would add a path segment instead.
  return partial += ".part";
}

DownloadEngine::DownloadEngine(TransferOptions options, StatusListener onStatus, AnswerListener onAnswer)
    : loop_(std::make_unique<Loop>(std::move(options), std::move(onStatus), std::move(onAnswer))) {}

DownloadEngine::~DownloadEngine() = default;

LookupId DownloadEngine::lookUp(const Text& url) {
  const LookupId id = loop_->newId();
  loop_->post([this, id, url] { loop_->addLookup(id, url); });
  return id;
}

void DownloadEngine::readPage(LookupId lookup) {
  loop_->post([this, lookup] {
    if (Lookup* found = loop_->lookup(lookup)) found->readPage();
  });
}

void DownloadEngine::drop(LookupId lookup) {
  loop_->post([this, lookup] { loop_->dropLookup(lookup); });
}

DownloadId DownloadEngine::download(LookupId lookup, const std::filesystem::path& target, const Text& page) {
  const DownloadId id = loop_->newId();
  // This overload passes an empty url together with the lookup id; the one below passes a url and
  // no lookup.
  loop_->post([this, id, lookup, target, page] { loop_->addDownload(id, Text(), target, lookup, page); });
  return id;
}

DownloadId DownloadEngine::download(const Text& url, const std::filesystem::path& target, const Text& page) {
  const DownloadId id = loop_->newId();
  loop_->post([this, id, url, target, page] { loop_->addDownload(id, url, target, std::nullopt, page); });
  return id;
}

void DownloadEngine::resume(DownloadId id) {
  loop_->post([this, id] { loop_->requeue(id); });
}

void DownloadEngine::pause(DownloadId id) {
  loop_->post([this, id] {
    if (FileDownload* found = loop_->download(id)) found->pause();
  });
}

void DownloadEngine::cancel(DownloadId id) {
  loop_->post([this, id] {
    if (FileDownload* found = loop_->download(id)) found->cancel();
  });
}

void DownloadEngine::pauseAllSoon() {
  // The token from this pause is kept so that waitPaused() waits for it and not for an earlier
  // one.
  lastPauseAll_ = loop_->askPauseAll();
}

bool DownloadEngine::waitPaused(std::chrono::steady_clock::time_point deadline) {
  return loop_->waitPaused(lastPauseAll_, deadline);
}

void DownloadEngine::stopAll() {
  pauseAllSoon();
  waitPaused(std::chrono::steady_clock::time_point::max());
}

void DownloadEngine::checkpointAll(std::function<void()> written) {
  // The callback is moved into the closure and runs on the loop's thread right after the
  // checkpoint; an empty one is skipped.
  loop_->post([this, written = std::move(written)] {
    loop_->checkpointAll();
    if (written) written();
  });
}

void DownloadEngine::wake() {
  loop_->post([this] { loop_->wake(); });
}

void DownloadEngine::setOptions(TransferOptions options) {
  // The closure is mutable so the captured options can be moved out of it.
  loop_->post([this, options = std::move(options)]() mutable { loop_->setOptions(std::move(options)); });
}

void DownloadEngine::setGlobalSpeedLimit(BytesPerSecond limit) {
  loop_->post([this, limit] {
    loop_->budget().setGlobal(limit);
    // The new limit is shared among the connections in the same closure that sets it.
    loop_->shareBudget();
  });
}

void DownloadEngine::setSpeedLimit(DownloadId id, BytesPerSecond limit) {
  loop_->post([this, id, limit] {
    loop_->budget().setLimit(id, limit);
    loop_->shareBudget();
  });
}

DownloadStatus DownloadEngine::status(DownloadId id) const {
  // Not posted: the answer comes at once, so a command still queued does not show in it yet.
  return loop_->status(id);
}

}  // namespace vantrel
