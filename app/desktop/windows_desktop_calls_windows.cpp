/*
 * Binds the real Windows calls into the table that DesktopCalls() returns; the static is built on
 * first use and its members can be replaced. Each native resource has one owner: COM objects
 * release through ComPointer, item lists go through ILFree, kernel handles through OwnedHandle,
 * and the SID string through LocalFree. PipeServerUser follows a chain from pipe to server process
 * id, process handle, token and finally SID string, and any failing step gives no user.
 */
#include "app/desktop/windows_desktop_calls_windows.h"

#include <sddl.h>
#include <shlobj.h>

#include <vector>

namespace vantrel {
namespace {

// One COM object, released with its owner.
template <typename Interface>
struct ComReleaser {
  // Releases the one reference the owner holds; the pointer given to ComPointer must carry that
  // reference.
  void operator()(Interface* object) const { object->Release(); }
};
template <typename Interface>
using ComPointer = std::unique_ptr<Interface, ComReleaser<Interface>>;

class ShellTaskbarButton : public TaskbarButton {
 public:
  ShellTaskbarButton(ComPointer<ITaskbarList3> list, HWND window) : list_(std::move(list)), window_(window) {}
  void setProgressState(TBPFLAG state) override { list_->SetProgressState(window_, state); }
  void setProgressValue(ULONGLONG done, ULONGLONG total) override { list_->SetProgressValue(window_, done, total); }

 private:
  ComPointer<ITaskbarList3> list_;
  HWND window_;
};

std::unique_ptr<TaskbarButton> ShellTaskbarButtonOf(HWND window) {
  ITaskbarList3* list = nullptr;
  // COM is the GUI thread's already: Qt's windows platform initialised it for OLE.
  if (FAILED(::CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskbarList3,
                                reinterpret_cast<void**>(&list)))) {
    // Null is the table's word for no taskbar button.
    return nullptr;
  }
  ComPointer<ITaskbarList3> held(list);
  // ITaskbarList3 needs HrInit before its other methods; a failure returns null and held releases
  // the object.
  if (FAILED(held->HrInit())) return nullptr;
  return std::make_unique<ShellTaskbarButton>(std::move(held), window);
}

struct ItemListFree {
  void operator()(ITEMIDLIST* items) const { ::ILFree(items); }
};

bool ShowInExplorer(const std::wstring& file) {
  const std::unique_ptr<ITEMIDLIST, ItemListFree> item(::ILCreateFromPathW(file.c_str()));
  if (!item) return false;
  // The folder opens with this one item selected in it.
  return SUCCEEDED(::SHOpenFolderAndSelectItems(item.get(), 0, nullptr, 0));
}

std::optional<std::wstring> UserOfToken(HANDLE token) {
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  if (size == 0) return std::nullopt;
  std::vector<unsigned char> buffer(size);
  if (!::GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) return std::nullopt;
  wchar_t* text = nullptr;
  // The string is allocated by the system, so it is copied and then freed with LocalFree.
  if (!::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) return std::nullopt;
  std::wstring user(text);
  ::LocalFree(text);
  return user;
}

std::optional<std::wstring> UserOfProcess(HANDLE process) {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(process, TOKEN_QUERY, &token)) return std::nullopt;
  // The token is closed on every return from here.
  const OwnedHandle held(token);
  return UserOfToken(token);
}

std::optional<std::wstring> PipeServerUser(HANDLE pipe) {
  ULONG processId = 0;
  if (!::GetNamedPipeServerProcessId(pipe, &processId)) return std::nullopt;
  // A failed OpenProcess yields null, which the owner never closes.
  const OwnedHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
  if (!process) return std::nullopt;
  return UserOfProcess(process.get());
}

}  // namespace

WindowsDesktopCalls& DesktopCalls() {
  // Tests assign their own functions to these members and the program then calls those.
  static WindowsDesktopCalls calls{
      ::SetThreadExecutionState,
      ShellTaskbarButtonOf,
      ShowInExplorer,
      [](DWORD processId) { ::AllowSetForegroundWindow(processId); },
      PipeServerUser,
  };
  return calls;
}

std::wstring ProcessUser() {
  // Every lookup failure collapses to an empty string.
  return UserOfProcess(::GetCurrentProcess()).value_or(std::wstring());
}

}  // namespace vantrel
