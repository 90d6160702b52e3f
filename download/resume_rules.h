#pragma once
// When held bytes may be continued, and how long a download waits before it tries again.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "download/resume_record.h"
#include "download/response_head.h"
#include "net/transfer_options.h"

namespace vantrel {

// Whether a record describes bytes that range requests may continue: some bytes held, all
// of them still in the file, and a validator to ask for the same version with.
bool CanContinue(const std::optional<ResumeRecord>& record, std::uint64_t fileSize);

// Whether a fresh answer already shows that the file is no longer the recorded one.
bool Contradicts(const ResponseHead& head, const ResumeRecord& record);

// The wait before retry number `retry` (from 1): the server's Retry-After when it asks for
// no longer than the options believe, else the first wait doubled for each retry before.
std::chrono::milliseconds RetryWait(const RetryOptions& options, int retry, const ResponseHead& head);

// Bytes free for an ordinary user in the file system that holds `folder`; absent when the
// system does not say.
std::optional<std::uint64_t> FreeBytes(const std::filesystem::path& folder);

}  // namespace vantrel
