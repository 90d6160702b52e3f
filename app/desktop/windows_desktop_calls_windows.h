#pragma once
// The Windows calls of the desktop's services that leave no trace a test could read back
// under Wine (the taskbar button, the machine's sleep, Explorer, the foreground), in one
// table: the program uses the platform's; a test puts stand-ins of its own in their place
// and reads what was asked.

#include <windows.h>
#include <shobjidl.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vantrel {

// A kernel handle, closed with its owner; the failure values of both kinds of call
// (null, INVALID_HANDLE_VALUE) are never closed.
struct HandleCloser {
  void operator()(HANDLE handle) const {
    if (handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
  }
};
using OwnedHandle = std::unique_ptr<void, HandleCloser>;

// The progress on one window's taskbar button (ITaskbarList3).
class TaskbarButton {
 public:
  virtual ~TaskbarButton() = default;
  virtual void setProgressState(TBPFLAG state) = 0;
  virtual void setProgressValue(ULONGLONG done, ULONGLONG total) = 0;
};

struct WindowsDesktopCalls {
  std::function<EXECUTION_STATE(EXECUTION_STATE)> setThreadExecutionState;
  // Null where the shell offers no taskbar button.
  std::function<std::unique_ptr<TaskbarButton>(HWND window)> taskbarButton;
  // Explorer at the folder of `file` with the file selected; false when it could not be.
  std::function<bool(const std::wstring& file)> showInExplorer;
  std::function<void(DWORD processId)> allowSetForegroundWindow;
  // The user (a SID string) whose process serves the named pipe `pipe`; none when it
  // cannot be told.
  std::function<std::optional<std::wstring>(HANDLE pipe)> pipeServerUser;
};

// The table in use: Windows' own calls unless a test put others in.
WindowsDesktopCalls& DesktopCalls();
// The user this process runs as, as a SID string ("S-1-5-21-…"); empty if unknown.
std::wstring ProcessUser();

}  // namespace vantrel
