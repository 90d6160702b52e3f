#include "tests/support/scratch_folder.h"

#include <stdlib.h>

#include <algorithm>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace vantrel::testing {

ScratchFolder::ScratchFolder(const std::string& prefix) {
  std::string made = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
  if (mkdtemp(made.data()) == nullptr) throw std::runtime_error("making the scratch folder " + made + " failed");
  path_ = made;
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
