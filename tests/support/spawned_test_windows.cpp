/*
 * Starts a fresh copy of the running test executable with CreateProcessW to run one named test,
 * with the given variables laid over a copy of the inherited environment. The handle of each child
 * that starts is stored in a map keyed by its pid, guarded by a mutex. WaitForChild and KillChild
 * each remove the handle from the map before using it. So a pid can be waited for or killed once
 * only, and the handle is closed there.
 */
#include <windows.h>

#include <cwchar>
#include <cwctype>
#include <map>
#include <mutex>
#include <string_view>

#include "tests/support/spawned_test.h"

namespace vantrel::testing {
namespace {

// The handles of the children still running: kept open so that their ids stay theirs.
std::mutex childrenMutex;
std::map<pid_t, HANDLE> children;

// Converts in two passes: the first call measures the UTF-16 length and the second fills a string
// of exactly that size. Empty input returns early, since a length of zero would read as failure.
std::wstring Wide(const std::string& utf8) {
  if (utf8.empty()) return {};
  const int length = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), length);
  return wide;
}

// Names of the environment are compared without case on Windows. The entries of drive
// folders ("=C:=C:\...") have no name of their own and are kept.
std::wstring NameOf(std::wstring_view variable) {
  // The search for '=' starts at index 1 so that a leading '=' stays part of the name: "=C:=C:\x"
  // gives "=C:".
  std::wstring name(variable.substr(0, variable.find(L'=', 1)));
  for (wchar_t& c : name) c = static_cast<wchar_t>(std::towupper(c));
  return name;
}

// A block of "NAME=value" entries, each ended by a NUL, and a NUL at the end.
std::wstring EnvironmentBlock(const std::vector<std::string>& variables) {
  std::wstring block;
  std::vector<std::wstring> given;
  for (const std::string& variable : variables) {
    given.push_back(Wide(variable));
    // The given variables come first, in their order, each ended by a NUL.
    block += given.back() + L'\0';
  }
  wchar_t* inherited = ::GetEnvironmentStringsW();
  // The inherited block is a run of NUL-ended strings closed by an empty one, so the walk stops at
  // the first empty entry.
  for (const wchar_t* entry = inherited; *entry; entry += std::wcslen(entry) + 1) {
    bool replaced = false;
    // Names are compared upper-cased, so a given "Path=..." replaces an inherited "PATH".
    for (const std::wstring& variable : given) replaced = replaced || NameOf(variable) == NameOf(entry);
    if (!replaced) block += std::wstring(entry) + L'\0';
  }
  ::FreeEnvironmentStringsW(inherited);
  return block + L'\0';
}

// Removes the handle and returns it under the lock, or returns null for an unknown or already
// taken pid. This way one caller alone closes a given handle.
HANDLE TakeChild(pid_t child) {
  const std::lock_guard lock(childrenMutex);
  const auto found = children.find(child);
  if (found == children.end()) return nullptr;
  const HANDLE process = found->second;
  children.erase(found);
  return process;
}

}  // namespace

pid_t SpawnThisTest(const std::string& test, const std::vector<std::string>& variables, bool quiet) {
  // When the buffer is too small, GetModuleFileNameW cuts the path to the buffer's size and
  // returns that size. A length equal to the size therefore doubles the buffer and retries: 260,
  // then 520, and so on.
  std::wstring program(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetModuleFileNameW(nullptr, program.data(), static_cast<DWORD>(program.size()));
    if (length == 0) return -1;
    if (length < program.size()) {
      program.resize(length);
      break;
    }
    program.resize(program.size() * 2);
  }
  // The path is quoted so that spaces in it do not split it into several arguments.
  std::wstring commandLine =
      L"\"" + program + L"\" --gtest_filter=" + Wide(test) + L" --gtest_also_run_disabled_tests";
  std::wstring environment = EnvironmentBlock(variables);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  // Quiet: the standard output goes to NUL; only that handle is passed on.
  HANDLE nul = INVALID_HANDLE_VALUE;
  if (quiet) {
    // The NUL handle must be inheritable, and inheritance is turned on only when quiet, for the
    // child to get it. The parent closes its own copy right after the call, whether or not the
    // call succeeds.
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    nul = ::CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited, OPEN_EXISTING, 0,
                        nullptr);
    if (nul == INVALID_HANDLE_VALUE) return -1;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = nul;
    startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  }
  PROCESS_INFORMATION started{};
  // The environment block is UTF-16, hence CREATE_UNICODE_ENVIRONMENT. The command line is passed
  // writable, since CreateProcessW may change it.
  const BOOL ok = ::CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, quiet ? TRUE : FALSE,
                                   CREATE_UNICODE_ENVIRONMENT, environment.data(), nullptr, &startup, &started);
  if (nul != INVALID_HANDLE_VALUE) ::CloseHandle(nul);
  if (!ok) return -1;
  ::CloseHandle(started.hThread);
  // The thread handle is closed at once. The process handle stays in the map until the child is
  // waited for or killed.
  const auto child = static_cast<pid_t>(started.dwProcessId);
  const std::lock_guard lock(childrenMutex);
  children[child] = started.hProcess;
  return child;
}

int WaitForChild(pid_t child) {
  const HANDLE process = TakeChild(child);
  if (!process) return -1;
  DWORD code = 0;
  // The exit code is returned however the process ended. Only a failed wait or a failed read of
  // the code gives -1.
  const bool ended = ::WaitForSingleObject(process, INFINITE) == WAIT_OBJECT_0 && ::GetExitCodeProcess(process, &code);
  ::CloseHandle(process);
  return ended ? static_cast<int>(code) : -1;
}

// A pid that is not in the map is ignored. After TerminateProcess the wait makes sure the process
// is gone before its handle is closed.
void KillChild(pid_t child) {
  const HANDLE process = TakeChild(child);
  if (!process) return;
  ::TerminateProcess(process, 1);
  ::WaitForSingleObject(process, INFINITE);
  ::CloseHandle(process);
}

}  // namespace vantrel::testing
