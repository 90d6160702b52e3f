#pragma once
// One running program per user, through the session bus: the first start owns the name
// of the program's desktop id and offers org.freedesktop.Application on it; a later start
// hands its addresses over (Open) or asks the first to show itself (Activate), and ends.
// Without a session bus every start runs on its own, as before.

#include <QObject>
#include <QStringList>
#include <QVariantMap>

namespace vantrel {

class SingleInstance : public QObject {
  Q_OBJECT

 public:
  // `appId`: the desktop file's id, the bus name; its object path follows from it.
  explicit SingleInstance(const QString& appId, QObject* parent = nullptr);
  ~SingleInstance() override;

  // True when this start is the one that runs: it owns the name now, or there is no bus.
  // False when another start owns it: the addresses (or, with none, a wish to be shown)
  // were handed to it, or the handing failed and the caller had better end anyway.
  bool claim(const QStringList& addresses);

 signals:
  // Another start without addresses: the window is to come to the front.
  void activated();
  // Another start with addresses.
  void addressesGiven(const QStringList& addresses);

 private:
  friend class ApplicationAdaptor;
  const QString appId_;
  const QString path_;
  bool owner_ = false;
};

// "/io/github/vantrel/Vantrel" for "io.github.vantrel.Vantrel", as the interface asks.
QString ApplicationObjectPath(const QString& appId);

}  // namespace vantrel
