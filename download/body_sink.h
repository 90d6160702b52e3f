#pragma once
// Where a transfer saves a body. Its calls come on the transfer's thread, in the order
// begin, write..., end (end only for a body that arrived whole as far as HTTP can tell).

#include <cstddef>
#include <optional>

#include "download/download_result.h"
#include "download/response_head.h"

namespace vantrel {

class BodySink {
 public:
  virtual ~BodySink() = default;
  // The head of a 2xx answer is in: whether its body may be saved here. A result ends the
  // transfer with it before any byte is written.
  virtual std::optional<DownloadResult> begin(const ResponseHead& head) = 0;
  // False ends the transfer; writeError() then says why.
  virtual bool write(const char* data, std::size_t size) = 0;
  virtual DownloadResult writeError() const = 0;
  // The body ended: whether what was saved is the whole of it.
  virtual std::optional<DownloadResult> end() = 0;
};

}  // namespace vantrel
