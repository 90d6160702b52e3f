#pragma once
// A folder of its own under the system's temporary folder for one test or test object.

#include <filesystem>
#include <string>

namespace vantrel::testing {

// Made with the object (a unique name starting with `prefix`) and removed with it, with
// whatever it holds by then.
class ScratchFolder {
 public:
  explicit ScratchFolder(const std::string& prefix);
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
  // The names it holds, sorted and joined by '|'; empty when it holds nothing.
  std::string entries() const;

 private:
  std::filesystem::path path_;
};

}  // namespace vantrel::testing
