#include "ui/notifier.h"

#include <QSystemTrayIcon>
#include <utility>

#if KESTREL_UI_HAVE_DBUS
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QStringList>
#include <QVariantMap>
#endif

#include "ui/theme_adapter.h"

namespace kestrel::ui {

#if KESTREL_UI_HAVE_DBUS
DBusNotifier::DBusNotifier(QString app_name, QDBusConnection connection)
    : app_name_(std::move(app_name)), connection_(std::move(connection)) {}

void DBusNotifier::Notify(const QString& title, const QString& body) {
  if (!connection_.isConnected()) return;
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.Notifications"),
      QStringLiteral("/org/freedesktop/Notifications"),
      QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
  // app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout (-1: the
  // server's default).
  call << app_name_ << 0u << QString() << title << body << QStringList() << QVariantMap() << -1;
  // Fire and forget: a blocking call would freeze the window for the whole D-Bus timeout when the
  // service hangs, and a missing service answers with an error that nobody needs to see.
  connection_.asyncCall(call);
}
#endif

TrayNotifier::TrayNotifier(QIcon icon) : icon_(std::move(icon)) {}

TrayNotifier::~TrayNotifier() = default;

void TrayNotifier::Notify(const QString& title, const QString& body) {
  if (!QSystemTrayIcon::isSystemTrayAvailable()) return;
  if (!tray_) {
    tray_ = std::make_unique<QSystemTrayIcon>(icon_);
    tray_->show();
  }
  tray_->showMessage(title, body, QSystemTrayIcon::Information);
}

std::unique_ptr<Notifier> MakeDesktopNotifier(const QString& app_name) {
#if KESTREL_UI_HAVE_DBUS
  return std::make_unique<DBusNotifier>(app_name);
#else
  static_cast<void>(app_name);
  return std::make_unique<TrayNotifier>(CurrentTheme().Icon(icon::kInfo));
#endif
}

}  // namespace kestrel::ui
