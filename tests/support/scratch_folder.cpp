#include "tests/support/scratch_folder.h"

#include <algorithm>
#include <random>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace vantrel::testing {

// A random name, tried until one is free: making a folder fails when the name is taken, so
// no two objects ever share one (the way of mkdtemp, which Windows lacks).
ScratchFolder::ScratchFolder(const std::string& prefix) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device random;
  std::uniform_int_distribution<std::size_t> letter(0, sizeof kLetters - 2);
  const std::filesystem::path parent = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = prefix + "-";
    for (int i = 0; i < 6; ++i) name += kLetters[letter(random)];
    std::error_code error;
    if (std::filesystem::create_directory(parent / name, error)) {
      path_ = parent / name;
      // Private, as mkdtemp makes it.
      std::filesystem::permissions(path_, std::filesystem::perms::owner_all, error);
      return;
    }
    if (error) throw std::runtime_error("making a scratch folder in " + parent.string() + " failed: " + error.message());
  }
  throw std::runtime_error("no free name for a scratch folder in " + parent.string());
}

ScratchFolder::~ScratchFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string ScratchFolder::entries() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path_)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  std::string joined;
  for (const std::string& name : names) joined += (joined.empty() ? "" : "|") + name;
  return joined;
}

}  // namespace vantrel::testing
