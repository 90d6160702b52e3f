// Libraries loaded through the dynamic linker (dlopen) on POSIX systems.
#include "net/shared_library.h"

#include <dlfcn.h>

namespace vantrel {

const char kCurlLibraryFile[] = "libcurl.so.4";

std::optional<SharedLibrary> SharedLibrary::Load(const std::filesystem::path& file) {
  void* handle = ::dlopen(file.c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (!handle) return std::nullopt;
  return SharedLibrary(handle);
}

void* SharedLibrary::function(const char* name) const {
  return ::dlsym(handle_, name);
}

std::string SharedLibrary::Error() {
  const char* error = ::dlerror();
  return error ? error : "";
}

}  // namespace vantrel
