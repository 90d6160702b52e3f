#pragma once
// Judges what a download left on disk against the versions the chaos server served.

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/chaos/chaos_server.h"

namespace vantrel::testing {

// The bytes an earlier look found right, so that a look at every status push reads only
// what the record confirms anew (reading the whole file each time would slow the download
// it watches).
struct CheckedBytes {
  std::string etag;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> confirmed;
};

// What is wrong with the bytes a download holds beside `target`, if anything: the record
// must name a version the server served, claim no byte beyond the partial file, and every
// byte it claims must be that version's. With `checked`, bytes found right before (of the
// same version, still confirmed) are not read again.
std::optional<std::string> HeldDisagreement(const std::filesystem::path& target, const ChaosServer& server,
                                            CheckedBytes* checked = nullptr);

// What is wrong with a range the download asks for, if anything: it must be closed when it
// has an end and lie inside the version it names, and ask for no byte that the record
// beside `target` confirms of that version.
std::optional<std::string> AskDisagreement(const std::filesystem::path& target, const Served& asked,
                                           const ChaosServer& server);

// The version `file` holds byte for byte; absent when it holds none.
std::optional<int> WholeVersion(const std::filesystem::path& file, const ChaosServer& server);

}  // namespace vantrel::testing
