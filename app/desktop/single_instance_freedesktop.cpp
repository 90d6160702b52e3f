#include "app/desktop/single_instance.h"

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>

namespace vantrel {

// The freedesktop application interface on the owning start's object.
class ApplicationAdaptor : public QDBusAbstractAdaptor {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")

 public:
  explicit ApplicationAdaptor(SingleInstance* owner) : QDBusAbstractAdaptor(owner), owner_(owner) {}

 public slots:
  void Activate(const QVariantMap&) { emit owner_->activated(); }
  void Open(const QStringList& uris, const QVariantMap&) {
    if (uris.isEmpty()) {
      emit owner_->activated();
    } else {
      emit owner_->addressesGiven(uris);
    }
  }
  void ActivateAction(const QString&, const QVariantList&, const QVariantMap&) { emit owner_->activated(); }

 private:
  SingleInstance* owner_;
};

QString ApplicationObjectPath(const QString& appId) {
  QString path = QLatin1Char('/') + appId;
  path.replace(QLatin1Char('.'), QLatin1Char('/'));
  path.replace(QLatin1Char('-'), QLatin1Char('_'));
  return path;
}

SingleInstance::SingleInstance(const QString& appId, QObject* parent) : QObject(parent), appId_(appId) {}

SingleInstance::~SingleInstance() {
  if (!owner_) return;
  QDBusConnection bus = QDBusConnection::sessionBus();
  bus.unregisterObject(ApplicationObjectPath(appId_));
  bus.unregisterService(appId_);
}

bool SingleInstance::claim(const QStringList& addresses) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return true;
  const QString path = ApplicationObjectPath(appId_);
  // The object first, so that a start that finds the name owned finds it answering.
  new ApplicationAdaptor(this);
  if (!bus.registerObject(path, this)) return true;
  // The name is taken or not in one step: two starts at once cannot both own it.
  const auto reply = bus.interface()->registerService(appId_, QDBusConnectionInterface::DontQueueService,
                                                      QDBusConnectionInterface::DontAllowReplacement);
  if (reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered) {
    owner_ = true;
    return true;
  }
  bus.unregisterObject(path);
  if (!reply.isValid()) return true;  // the bus would not say: run alone
  QDBusMessage call = QDBusMessage::createMethodCall(appId_, path, QStringLiteral("org.freedesktop.Application"),
                                                     addresses.isEmpty() ? QStringLiteral("Activate")
                                                                         : QStringLiteral("Open"));
  if (!addresses.isEmpty()) call << addresses;
  call << QVariantMap{};
  // Waits for the running start to take it, so that nothing is lost when this one ends.
  bus.call(call, QDBus::Block, 10000);
  return false;
}

}  // namespace vantrel

#include "single_instance_freedesktop.moc"
