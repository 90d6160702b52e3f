#pragma once
// Holds off the machine's sleep while bytes of a download flow: a "block" inhibitor of
// login1 on the system bus, taken when the first download receives and let go the moment
// none does. When the machine goes to sleep anyway (a closed lid may ignore the block),
// every running download writes its record first, under a "delay" inhibitor held beside
// the block, which login1 waits for; when it wakes, every try that waits starts at once.
// No system bus or no login1: nothing is held and nothing fails.

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QObject>

namespace vantrel {

class DownloadList;

class SleepInhibitor : public QObject {
  Q_OBJECT

 public:
  SleepInhibitor(DownloadList* list, QObject* parent = nullptr);

  // Off: nothing is held from now on. Follows the list's setting.
  void setEnabled(bool enabled);
  bool holding() const { return block_.held.isValid(); }

 private slots:
  void onPrepareForSleep(bool sleeping);

 private:
  // One inhibitor of login1: held while its descriptor is open.
  struct Lock {
    QString mode;
    QDBusUnixFileDescriptor held;
    bool asking = false;  // an Inhibit call is under way
  };

  void follow();
  void take(Lock& lock);

  DownloadList* list_;
  bool enabled_ = true;
  bool wanted_ = false;  // bytes flow and the setting allows it
  bool listening_ = false;
  bool sleeping_ = false;  // between PrepareForSleep(true) and the wake: no new delay
  Lock block_{QStringLiteral("block"), {}};
  Lock delay_{QStringLiteral("delay"), {}};
};

}  // namespace vantrel
