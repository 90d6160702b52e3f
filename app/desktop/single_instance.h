#pragma once
// One running program per user. The first start takes the program's name and listens on
// it; a later start hands its addresses over (or, with none, asks the first to show
// itself) and ends, before it reads the list or the cookies. The freedesktop side owns the
// desktop id as a bus name and offers org.freedesktop.Application on it; the Windows side
// listens on a named pipe that only the same user can open, and never talks to one that
// another user made. Where neither can be had (no session bus, say) every start runs on
// its own, as before.

#include <QObject>
#include <QStringList>

namespace vantrel {

class SingleInstance : public QObject {
  Q_OBJECT

 public:
  // `appId`: the desktop file's id, which names what the first start listens on.
  explicit SingleInstance(const QString& appId, QObject* parent = nullptr);
  ~SingleInstance() override;

  // True when this start is the one that runs: it owns the name now, or there is none to
  // own. False when another start owns it: the addresses (or, with none, a wish to be
  // shown) were handed to it, or the handing failed and the caller had better end anyway.
  bool claim(const QStringList& addresses);

 signals:
  // Another start without addresses: the window is to come to the front.
  void activated();
  // Another start with addresses.
  void addressesGiven(const QStringList& addresses);

 private:
  const QString appId_;
  bool owner_ = false;
};

// On the session bus: "/io/github/vantrel/Vantrel" for "io.github.vantrel.Vantrel", as the
// interface asks.
QString ApplicationObjectPath(const QString& appId);

}  // namespace vantrel
