#pragma once
// What the engine's loop lends the lookups and downloads it drives: the options, the multi
// handle, the count of connections per host, the watch on the partial files' folders, and
// the way out to the listeners. Used on the engine's thread only.

#include <filesystem>
#include <functional>
#include <memory>

#include "download/connection.h"
#include "download/download_status.h"
#include "download/watched_folders.h"
#include "net/transfer_options.h"

namespace vantrel {

struct LookupAnswer;
using LookupId = std::uint64_t;

class EngineContext {
 public:
  virtual ~EngineContext() = default;
  virtual const TransferOptions& options() const = 0;
  // A connection that runs in the loop from now on; absent when libcurl refuses it, or
  // (for an `extra` one, beyond the first of its owner) when its host already has as
  // many connections as the options allow.
  virtual std::unique_ptr<Connection> connect(const ConnectionRequest& request, ConnectionOwner* owner,
                                              bool extra) = 0;
  // Takes a connection out of the loop (before its owner destroys it).
  virtual void disconnect(Connection& connection) = 0;
  // Runs `work` on the engine's disk thread, one job after another, then `then` on the
  // loop (unless the engine ends first): a sync that may take seconds on a slow disk must
  // not hold up the other downloads' bytes and commands. `work` owns what it touches.
  virtual void offLoop(std::function<void()> work, std::function<void()> then) = 0;
  // Whether the host of `url` takes one more connection now.
  virtual bool hasRoom(const Text& url) const = 0;
  // The host of `url` refused an extra connection as busy (429, 503): it gets no more
  // connections than it has for a while.
  virtual void hostRefused(const Text& url) = 0;
  // While the hold lives, a change of names in `folder` makes the loop call the
  // downloads' folderChanged() with it.
  virtual WatchedFolders::Hold watchFolder(const std::filesystem::path& folder) = 0;
  virtual void publish(DownloadId id, const DownloadStatus& status) = 0;
  virtual void answer(LookupId id, const LookupAnswer& answer) = 0;
};

}  // namespace vantrel
