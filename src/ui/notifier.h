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
// by default), with `icon_name` (an icon of the desktop's icon theme, or empty for none). The call
// is sent asynchronously and its reply, or error, is ignored.
class DBusNotifier final : public Notifier {
 public:
  explicit DBusNotifier(QString app_name,
                        QDBusConnection connection = QDBusConnection::sessionBus(),
                        QString icon_name = QString());
  void Notify(const QString& title, const QString& body) override;

 private:
  QString app_name_;
  QDBusConnection connection_;
  QString icon_name_;
};
#endif

// Posts as the balloon message of a system-tray icon, shown with `icon` for each notification and
// removed from the notification area again once its balloon has been shown (`shown_ms`) or
// clicked, so that no icon of a program that is no tray program stays behind. Does nothing where
// the platform has no system tray.
class TrayNotifier final : public Notifier {
 public:
  static constexpr int kBalloonMs = 10000;

  explicit TrayNotifier(QIcon icon, int shown_ms = kBalloonMs);
  ~TrayNotifier() override;
  void Notify(const QString& title, const QString& body) override;

  // True while the tray icon is in the notification area.
  [[nodiscard]] bool HasTrayIcon() const { return tray_ != nullptr; }

 private:
  QIcon icon_;
  int shown_ms_;
  unsigned generation_ = 0;  // the notification whose balloon is showing
  std::unique_ptr<QSystemTrayIcon> tray_;
};

// The platform's notifier: D-Bus where it is built in (Linux and other free desktops), the system
// tray elsewhere (Windows). Needs a running QApplication.
[[nodiscard]] std::unique_ptr<Notifier> MakeDesktopNotifier(const QString& app_name);

}  // namespace kestrel::ui
