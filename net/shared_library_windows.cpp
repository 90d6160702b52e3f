// Libraries loaded through LoadLibraryW on Windows.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "net/shared_library.h"

namespace vantrel {

const char kCurlLibraryFile[] = "libcurl.dll";

std::optional<SharedLibrary> SharedLibrary::Load(const std::filesystem::path& file) {
  // Only the program's own folder and the system's: never the current folder or PATH,
  // where a planted libcurl.dll would run with the user's rights.
  HMODULE module =
      ::LoadLibraryExW(file.c_str(), nullptr, LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!module) return std::nullopt;
  return SharedLibrary(reinterpret_cast<void*>(module));
}

void* SharedLibrary::function(const char* name) const {
  return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(handle_), name));
}

std::string SharedLibrary::Error() {
  const DWORD code = ::GetLastError();
  char* text = nullptr;
  const DWORD length = ::FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
      reinterpret_cast<char*>(&text), 0, nullptr);
  std::string error = "error " + std::to_string(code);
  if (length > 0 && text) {
    error += ": ";
    error.append(text, length);
    while (!error.empty() && (error.back() == '\n' || error.back() == '\r' || error.back() == ' ')) error.pop_back();
  }
  ::LocalFree(text);
  return error;
}

}  // namespace vantrel
