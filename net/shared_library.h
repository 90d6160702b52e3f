#pragma once
// A library loaded while the program runs (dlopen, LoadLibraryW), and the functions it
// offers. One implementation per platform (shared_library_posix.cpp,
// shared_library_windows.cpp), picked by the build.

#include <filesystem>
#include <optional>
#include <string>

namespace vantrel {

// libcurl's file on this platform: libcurl.so.4 on Linux, libcurl.dll (as the MSVC build
// of libcurl names it) on Windows.
extern const char kCurlLibraryFile[];

class SharedLibrary {
 public:
  // The library found by the platform's search for `file`; absent, with Error() saying why,
  // when it cannot be loaded. A library loaded stays loaded for the life of the process.
  static std::optional<SharedLibrary> Load(const std::filesystem::path& file);
  // The address of the function `name`, or null (Error() says why).
  void* function(const char* name) const;
  // Why the last load or look-up of this thread failed.
  static std::string Error();

 private:
  explicit SharedLibrary(void* handle) : handle_(handle) {}
  void* handle_;
};

}  // namespace vantrel
