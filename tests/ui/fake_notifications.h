// A stand-in for the desktop's notification service, registered on the session bus through a
// connection of its own, so that a notification really travels through the bus daemon.
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <vector>

namespace kestrel::testing {

struct ReceivedNotification {
  QString app_name;
  uint replaces_id = 0;
  QString app_icon;
  QString summary;
  QString body;
  QStringList actions;
  QVariantMap hints;
  int expire_timeout = 0;
};

class FakeNotifications final : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

 public:
  std::vector<ReceivedNotification> received;

 public Q_SLOTS:
  uint Notify(const QString& app_name, uint replaces_id, const QString& app_icon,
              const QString& summary, const QString& body, const QStringList& actions,
              const QVariantMap& hints, int expire_timeout) {
    received.push_back(
        {app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout});
    return static_cast<uint>(received.size());
  }
};

// Owns org.freedesktop.Notifications on the session bus while it lives.
class FakeNotificationService {
 public:
  FakeNotificationService()
      : bus_(QDBusConnection::connectToBus(QDBusConnection::SessionBus, kConnectionName)) {
    registered_ = bus_.isConnected() &&
                  bus_.registerObject(kPath, &object_, QDBusConnection::ExportAllSlots) &&
                  bus_.registerService(kService);
  }
  FakeNotificationService(const FakeNotificationService&) = delete;
  FakeNotificationService& operator=(const FakeNotificationService&) = delete;
  ~FakeNotificationService() {
    bus_.unregisterService(kService);
    bus_.unregisterObject(kPath);
    QDBusConnection::disconnectFromBus(kConnectionName);
  }

  [[nodiscard]] bool registered() const { return registered_; }
  [[nodiscard]] const std::vector<ReceivedNotification>& received() const {
    return object_.received;
  }
  // What arrived from `app_name` only. A test that posts under a name of its own sees none of the
  // notifications that other tests posted without waiting, whenever they arrive.
  [[nodiscard]] std::vector<ReceivedNotification> ReceivedFrom(const QString& app_name) const {
    std::vector<ReceivedNotification> out;
    for (const ReceivedNotification& n : object_.received) {
      if (n.app_name == app_name) out.push_back(n);
    }
    return out;
  }

 private:
  static constexpr char kConnectionName[] = "kestrel-fake-notifications";
  static constexpr char kService[] = "org.freedesktop.Notifications";
  static constexpr char kPath[] = "/org/freedesktop/Notifications";

  FakeNotifications object_;
  QDBusConnection bus_;
  bool registered_ = false;
};

}  // namespace kestrel::testing
