#pragma once
// A download in a process of its own, started afresh from the test program (a fork would
// copy the locks of the parent's threads mid-use): another instance of the program, or one
// to kill half-way.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace vantrel::testing {

// The child's exit status when the file size limit cannot be set.
inline constexpr int kNoLimit = 100;

// Starts the download of `url` to `target` in a child process whose exit status is the
// result's code. `fileSizeLimit` above 0 plays a full disk at that many bytes. -1 when the
// child cannot be started.
pid_t SpawnDownload(const std::string& url, const std::filesystem::path& target, std::uint64_t fileSizeLimit = 0);

}  // namespace vantrel::testing
