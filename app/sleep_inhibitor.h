#pragma once
// Holds off the machine's sleep while bytes of a download flow: a "block" inhibitor of
// login1 on the system bus, taken when the first download receives and let go the moment
// none does. When the machine goes to sleep anyway, every running download writes its
// record first; when it wakes, every try that waits starts at once. No system bus or no
// login1: nothing is held and nothing fails.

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
  bool holding() const { return lock_.isValid(); }

 private slots:
  void onPrepareForSleep(bool sleeping);

 private:
  void follow();
  void take();
  void release();

  DownloadList* list_;
  bool enabled_ = true;
  bool wanted_ = false;   // bytes flow and the setting allows it
  bool asking_ = false;   // an Inhibit call is under way
  bool listening_ = false;
  QDBusUnixFileDescriptor lock_;  // the inhibitor: held while open
};

}  // namespace vantrel
