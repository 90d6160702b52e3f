#include "net/growing_body.h"

#include <algorithm>
#include <utility>

#include "net/background_release.h"
#include "net/event_pump.h"

namespace vantrel {
namespace {

// Writing into fresh memory is bound by page faults: a few milliseconds for a slice of
// this size on a slow virtual machine, well within a frame.
constexpr std::size_t kSliceBytes = 512 * 1024;
constexpr std::size_t kFirstRoom = 64 * 1024;
// Each new storage is this many times the last. Faulting in fresh pages is what a large
// body costs most, and a larger step leaves fewer old copies behind to fault in and move:
// about a third of the body instead of all of it. Room not yet written costs no memory.
constexpr std::size_t kGrowthFactor = 4;

// Appends `from` to `to` slice by slice, letting the window's events run between slices.
// `to` is local to the caller, so a fetch started by those events cannot touch it.
void AppendInSlices(Bytes& to, const Bytes& from) {
  for (std::size_t at = 0; at < from.size(); at += kSliceBytes) {
    if (at > 0) RunPendingEvents();
    to.append(from, at, kSliceBytes);
  }
}

}  // namespace

GrowingBody::GrowingBody(Bytes storage) : bytes_(std::move(storage)) {
  bytes_.clear();
}

void GrowingBody::Append(const char* data, std::size_t size) {
  if (bytes_.size() + size > bytes_.capacity()) {
    Bytes larger;
    larger.reserve(std::max({kGrowthFactor * bytes_.capacity(), bytes_.size() + size, kFirstRoom}));
    AppendInSlices(larger, bytes_);
    bytes_.swap(larger);
    ReleaseInBackground(larger);
  }
  bytes_.append(data, size);
}

Bytes GrowingBody::Take() {
  return std::exchange(bytes_, Bytes());
}

Bytes CopyInSlices(const Bytes& bytes) {
  Bytes copy;
  copy.reserve(bytes.size());
  AppendInSlices(copy, bytes);
  return copy;
}

}  // namespace vantrel
