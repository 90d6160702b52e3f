/*
 * Reads back what the download tests leave on disk: a file's whole content, a check of a file
 * against the generated bytes that FileByte gives for each offset, and the sizes of open files
 * whose names are gone. The helpers keep no state between calls and can be used in any order.
 */
#include "tests/download/test_files.h"

#include <fstream>
#include <sstream>
#include <string>

#include "tests/download/fixture_server.h"

namespace vantrel::testing {

// Binary mode keeps the bytes exactly as stored, and the whole stream buffer is copied into the
// string in one insertion.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

::testing::AssertionResult HoldsGeneratedBytes(const std::filesystem::path& path, std::uint64_t size) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return ::testing::AssertionFailure() << path << " is missing";
  // A 1 << 20 chunk is 1,048,576 bytes, so memory use stays the same whatever the file's size.
  std::vector<char> chunk(1 << 20);
  std::uint64_t offset = 0;
  // The last partial read sets the stream's fail state, but gcount still counts its bytes, so the
  // tail is checked before the loop ends. For example, a 2,500,000-byte file takes two full chunks
  // and then 402,848 bytes.
  while (file) {
    file.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    const auto count = static_cast<std::uint64_t>(file.gcount());
    for (std::uint64_t i = 0; i < count; ++i) {
      // offset + i is the position in the whole file, so the comparison stays correct across chunk
      // boundaries.
      if (chunk[i] != FileByte(offset + i)) return ::testing::AssertionFailure() << "byte " << offset + i << " differs";
    }
    offset += count;
  }
  // The length is checked only after the content, so a file that matches but is cut short or runs
  // long still fails here.
  if (offset != size) return ::testing::AssertionFailure() << "holds " << offset << " bytes, not " << size;
  return ::testing::AssertionSuccess();
}

std::vector<std::uint64_t> AnonymousFileSizes() {
  std::vector<std::uint64_t> sizes;
  std::error_code error;
  // With the error_code overload, a missing /proc leaves the iterator at its end instead of
  // throwing, and the result comes back empty.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    // The kernel names an open file that has lost its name "<former path> (deleted)";
    // shared-memory files ("/memfd:...") are no files on disk.
    const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
    // The error is tested first because a failed read_symlink leaves target unusable. Sockets and
    // pipes have targets that do not start with '/', and "/memfd:" does start with '/', so it
    // needs its own test.
    if (error || !target.starts_with('/') || target.starts_with("/memfd:") || !target.ends_with(" (deleted)")) {
      continue;
    }
    // The size is read through the descriptor's entry, which still reaches the open file after its
    // name is gone. If it fails, only that entry is left out.
    const auto size = std::filesystem::file_size(entry.path(), error);
    if (!error) sizes.push_back(size);
  }
  return sizes;
}

}  // namespace vantrel::testing
