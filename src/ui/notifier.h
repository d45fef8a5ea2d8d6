// Desktop notifications: a title and a body text, posted and not waited for.
#pragma once

#include <QIcon>
#include <QString>
#include <memory>

#if KESTREL_UI_HAVE_DBUS
#include <QDBusConnection>
#endif

class QSystemTrayIcon;

namespace kestrel::ui {

class Notifier {
 public:
  Notifier() = default;
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;
  virtual ~Notifier() = default;

  // Posts the notification and returns at once. When the desktop shows no notifications (no
  // service, no bus, no tray) nothing is shown and nothing else happens.
  virtual void Notify(const QString& title, const QString& body) = 0;
};

#if KESTREL_UI_HAVE_DBUS
// Posts through the org.freedesktop.Notifications service on a D-Bus connection (the session bus
// by default). The call is sent asynchronously and its reply, or error, is ignored.
class DBusNotifier final : public Notifier {
 public:
  explicit DBusNotifier(QString app_name,
                        QDBusConnection connection = QDBusConnection::sessionBus());
  void Notify(const QString& title, const QString& body) override;

 private:
  QString app_name_;
  QDBusConnection connection_;
};
#endif

// Posts as a message of a system-tray icon, which is created, with `icon`, at the first
// notification. Does nothing where the platform has no system tray.
class TrayNotifier final : public Notifier {
 public:
  explicit TrayNotifier(QIcon icon);
  ~TrayNotifier() override;
  void Notify(const QString& title, const QString& body) override;

 private:
  QIcon icon_;
  std::unique_ptr<QSystemTrayIcon> tray_;
};

// The platform's notifier: D-Bus where it is built in (Linux and other free desktops), the system
// tray elsewhere (Windows). Needs a running QApplication.
[[nodiscard]] std::unique_ptr<Notifier> MakeDesktopNotifier(const QString& app_name);

}  // namespace kestrel::ui
