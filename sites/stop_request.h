#pragma once
// The stop that a user asks of a program run from a terminal (Ctrl+C, or the system's
// stop): taken over from the default, which would end the program at once, and waited for.

namespace vantrel {

class StopRequest {
 public:
  // Before any thread starts, so that only wait() sees the request.
  StopRequest();
  StopRequest(const StopRequest&) = delete;
  StopRequest& operator=(const StopRequest&) = delete;

  // Returns once the stop is asked.
  void wait();
};

}  // namespace vantrel
