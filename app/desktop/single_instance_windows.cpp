#include "app/desktop/single_instance.h"

#include <windows.h>
#include <sddl.h>

#include <QTimer>
#include <QWinEventNotifier>

#include <memory>
#include <string>

#include "app/desktop/windows_desktop_calls_windows.h"

namespace vantrel {
namespace {

// The longest message taken: a few hundred addresses.
constexpr DWORD kMessageRoom = 64 * 1024;
// As long as the other side may take to answer before this start gives up on it.
constexpr DWORD kAnswerWaitMs = 10000;
// A client that connects and says nothing is let go after this.
constexpr int kClientPatienceMs = 5000;

const QByteArray kActivate = QByteArrayLiteral("activate");
const QByteArray kOpen = QByteArrayLiteral("open\n");
const QByteArray kTaken = QByteArrayLiteral("ok");

struct LocalFreer {
  void operator()(void* memory) const { ::LocalFree(memory); }
};

// One name per program and user: another user's start never meets this one's, and a
// squatter under this name is told apart by the user of its process.
std::wstring PipeName(const QString& appId, const std::wstring& user) {
  return LR"(\\.\pipe\)" + appId.toStdWString() + L"-" + user;
}

// Waits for an overlapped call that `started`, at most `ms`; false when it failed or took
// longer (then it is cancelled).
bool Await(HANDLE handle, OVERLAPPED& overlapped, BOOL started, DWORD ms, DWORD& moved) {
  if (!started && ::GetLastError() != ERROR_IO_PENDING) return false;
  if (::WaitForSingleObject(overlapped.hEvent, ms) != WAIT_OBJECT_0) {
    ::CancelIoEx(handle, &overlapped);
    ::GetOverlappedResult(handle, &overlapped, &moved, TRUE);
    return false;
  }
  return ::GetOverlappedResult(handle, &overlapped, &moved, FALSE);
}

// The first start's end of the pipe: one client at a time, each heard out on the window's
// thread as the pipe's event fires.
class PipeListener : public QObject {
 public:
  PipeListener(OwnedHandle pipe, SingleInstance* owner)
      : QObject(owner), owner_(owner), pipe_(std::move(pipe)), event_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)),
        notifier_(event_.get()) {
    overlapped_.hEvent = event_.get();
    patience_.setSingleShot(true);
    patience_.setInterval(kClientPatienceMs);
    connect(&patience_, &QTimer::timeout, this, &PipeListener::next);
    connect(&notifier_, &QWinEventNotifier::activated, this, &PipeListener::onEvent);
    awaitClient();
  }
  ~PipeListener() override {
    notifier_.setEnabled(false);
    settle();
  }

 private:
  enum class Step { Connecting, Reading, Closing };

  // Whether the overlapped call that gave `result` is under way: its end comes as the
  // event. One that failed at once left nothing to wait for.
  bool underWay(BOOL result) {
    pending_ = result || ::GetLastError() == ERROR_IO_PENDING;
    return pending_;
  }

  // Nothing under way any more.
  void settle() {
    if (!pending_) return;
    ::CancelIoEx(pipe_.get(), &overlapped_);
    DWORD moved = 0;
    ::GetOverlappedResult(pipe_.get(), &overlapped_, &moved, TRUE);
    pending_ = false;
  }

  void awaitClient() {
    for (;;) {
      step_ = Step::Connecting;
      ::ResetEvent(event_.get());
      if (underWay(::ConnectNamedPipe(pipe_.get(), &overlapped_))) return;
      const DWORD error = ::GetLastError();
      if (error == ERROR_PIPE_CONNECTED) {  // between the pipe's making and this call
        connected();
        return;
      }
      if (error != ERROR_NO_DATA) return;  // the pipe is broken: no one is heard any more
      ::DisconnectNamedPipe(pipe_.get());  // a client that came and went already
    }
  }

  void onEvent() {
    DWORD moved = 0;
    const BOOL done = ::GetOverlappedResult(pipe_.get(), &overlapped_, &moved, FALSE);
    if (!done && ::GetLastError() == ERROR_IO_INCOMPLETE) return;
    pending_ = false;
    ::ResetEvent(event_.get());
    switch (step_) {
      case Step::Connecting:
        connected();
        return;
      case Step::Reading:
        if (done) {
          answer();
          take(QByteArray(buffer_.get(), static_cast<int>(moved)));
        }
        // The client reads the answer and closes its end: a read then fails, and the
        // answer was not thrown away with an early disconnect.
        step_ = Step::Closing;
        read();
        return;
      case Step::Closing:
        next();
        return;
    }
  }

  void connected() {
    step_ = Step::Reading;
    patience_.start();
    read();
  }

  void read() {
    if (!underWay(::ReadFile(pipe_.get(), buffer_.get(), kMessageRoom, nullptr, &overlapped_))) next();
  }

  void answer() {
    OVERLAPPED writing{};
    const OwnedHandle written(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    writing.hEvent = written.get();
    DWORD moved = 0;
    Await(pipe_.get(), writing, ::WriteFile(pipe_.get(), kTaken.data(), kTaken.size(), nullptr, &writing), 1000,
          moved);
  }

  void take(const QByteArray& message) {
    if (message == kActivate) {
      emit owner_->activated();
    } else if (message.startsWith(kOpen)) {
      const QStringList addresses = QString::fromUtf8(message.mid(kOpen.size())).split('\n', Qt::SkipEmptyParts);
      if (addresses.isEmpty()) {
        emit owner_->activated();
      } else {
        emit owner_->addressesGiven(addresses);
      }
    }
  }

  // The next client, whatever became of this one.
  void next() {
    patience_.stop();
    settle();
    ::DisconnectNamedPipe(pipe_.get());
    awaitClient();
  }

  SingleInstance* owner_;
  OwnedHandle pipe_;
  OwnedHandle event_;
  QWinEventNotifier notifier_;
  OVERLAPPED overlapped_{};
  Step step_ = Step::Connecting;
  bool pending_ = false;
  std::unique_ptr<char[]> buffer_ = std::make_unique<char[]>(kMessageRoom);
  QTimer patience_;
};

// The pipe of the first start: only `user` may open it, and only this start serves it.
OwnedHandle MakePipe(const std::wstring& name, const std::wstring& user) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const std::wstring sddl = L"O:" + user + L"D:P(A;;GA;;;" + user + L")";
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
    return OwnedHandle(INVALID_HANDLE_VALUE);
  }
  const std::unique_ptr<void, LocalFreer> held(descriptor);
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
  return OwnedHandle(::CreateNamedPipeW(
      name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
      PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, kMessageRoom,
      kMessageRoom, 0, &attributes));
}

// Hands `message` to the start that serves `pipe`, and waits until it took it (so that
// nothing is lost when this start ends) or for as long as it may take.
void HandOver(HANDLE pipe, const QByteArray& message) {
  DWORD mode = PIPE_READMODE_MESSAGE;
  ::SetNamedPipeHandleState(pipe, &mode, nullptr, nullptr);
  const OwnedHandle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  OVERLAPPED overlapped{};
  overlapped.hEvent = event.get();
  DWORD moved = 0;
  if (!Await(pipe, overlapped, ::WriteFile(pipe, message.data(), message.size(), nullptr, &overlapped), kAnswerWaitMs,
             moved)) {
    return;
  }
  char answer[16];
  ::ResetEvent(event.get());
  Await(pipe, overlapped, ::ReadFile(pipe, answer, sizeof answer, nullptr, &overlapped), kAnswerWaitMs, moved);
}

}  // namespace

SingleInstance::SingleInstance(const QString& appId, QObject* parent) : QObject(parent), appId_(appId) {}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::claim(const QStringList& addresses) {
  const std::wstring user = ProcessUser();
  if (user.empty()) return true;
  const std::wstring name = PipeName(appId_, user);
  const QByteArray message = addresses.isEmpty() ? kActivate : kOpen + addresses.join('\n').toUtf8();
  // Two starts at once: the one that makes the pipe runs, the other finds it a moment later.
  for (int attempt = 0; attempt < 3; ++attempt) {
    // Identification only: the first start may learn who asks, never act as this user.
    const OwnedHandle pipe(::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                         FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION,
                                         nullptr));
    if (pipe.get() != INVALID_HANDLE_VALUE) {
      // A pipe of this name that another user serves is a trap: nothing is said to it, and
      // this start runs on its own.
      if (DesktopCalls().pipeServerUser(pipe.get()) != user) return true;
      ULONG serverProcess = 0;
      // The first start may then raise its window over this one's.
      if (::GetNamedPipeServerProcessId(pipe.get(), &serverProcess)) DesktopCalls().allowSetForegroundWindow(serverProcess);
      HandOver(pipe.get(), message);
      return false;
    }
    const DWORD error = ::GetLastError();
    if (error == ERROR_PIPE_BUSY) {
      ::WaitNamedPipeW(name.c_str(), kAnswerWaitMs);
      continue;
    }
    if (error != ERROR_FILE_NOT_FOUND) return true;
    OwnedHandle made = MakePipe(name, user);
    if (made.get() != INVALID_HANDLE_VALUE) {
      owner_ = true;
      new PipeListener(std::move(made), this);  // a child: it ends with this object
      return true;
    }
    if (::GetLastError() != ERROR_ACCESS_DENIED) return true;  // no pipe to be had: run alone
  }
  return true;
}

}  // namespace vantrel
