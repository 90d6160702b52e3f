#pragma once
// What the download tests find on disk: saved files, and the temporary files a transfer
// holds while its owner decides.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vantrel::testing {

// Compares the file with the generated content chunk by chunk, so that a large file is
// never held twice.
::testing::AssertionResult HoldsGeneratedBytes(const std::filesystem::path& path, std::uint64_t size);

// The whole file's bytes (empty when it cannot be read).
std::string ReadFile(const std::filesystem::path& path);

// The sizes of the files this process holds open that no folder lists (unlinked, or made
// without a name). Linux lists them in /proc; on Windows, which has no such list, it is
// always empty, and the checks that use it hold on Linux only.
std::vector<std::uint64_t> AnonymousFileSizes();

}  // namespace vantrel::testing
