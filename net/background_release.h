#pragma once
// Giving a large buffer back to the system on a thread of its own: unmapping tens of
// megabytes takes tens of milliseconds on a busy machine, longer than a frame of the window.

#include "text/text.h"

namespace vantrel {

// Empties `bytes`; storage of a megabyte or more is freed beside the caller.
void ReleaseInBackground(Bytes& bytes);

}  // namespace vantrel
