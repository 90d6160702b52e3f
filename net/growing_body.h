#pragma once
// Building and copying a response body of any size without blocking the window: the bytes
// are moved in slices, and the window's pending events run between slices.

#include <cstddef>

#include "text/text.h"

namespace vantrel {

// A body that grows by appending. When it needs larger storage, what it holds moves there
// in slices instead of in one copy that would freeze the window for a large page.
class GrowingBody {
 public:
  // Starts empty in `storage`, whose room is reused.
  explicit GrowingBody(Bytes storage);

  void Append(const char* data, std::size_t size);

  // The body; this object is empty afterwards.
  Bytes Take();

 private:
  Bytes bytes_;
};

// A copy of `bytes`, made in slices.
Bytes CopyInSlices(const Bytes& bytes);

}  // namespace vantrel
