#include "ui/notifier.h"

#include <QSystemTrayIcon>
#include <QTimer>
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
DBusNotifier::DBusNotifier(QString app_name, QDBusConnection connection, QString icon_name)
    : app_name_(std::move(app_name)),
      connection_(std::move(connection)),
      icon_name_(std::move(icon_name)) {}

void DBusNotifier::Notify(const QString& title, const QString& body) {
  if (!connection_.isConnected()) return;
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.Notifications"),
      QStringLiteral("/org/freedesktop/Notifications"),
      QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
  // app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout (-1: the
  // server's default).
  call << app_name_ << 0u << icon_name_ << title << body << QStringList() << QVariantMap() << -1;
  // Fire and forget: a blocking call would freeze the window for the whole D-Bus timeout when the
  // service hangs, and a missing service answers with an error that nobody needs to see.
  connection_.asyncCall(call);
}
#endif

TrayNotifier::TrayNotifier(QIcon icon, int shown_ms)
    : icon_(std::move(icon)), shown_ms_(shown_ms) {}

TrayNotifier::~TrayNotifier() = default;

void TrayNotifier::Notify(const QString& title, const QString& body) {
  if (!QSystemTrayIcon::isSystemTrayAvailable()) return;
  if (!tray_) {
    tray_ = std::make_unique<QSystemTrayIcon>(icon_);
    QObject::connect(
        tray_.get(), &QSystemTrayIcon::messageClicked, tray_.get(), [this] { tray_.reset(); },
        Qt::QueuedConnection);
    tray_->show();
  }
  tray_->showMessage(title, body, icon_, shown_ms_);
  // Qt tells when a balloon is clicked but not when it times out: the icon goes once the balloon's
  // time is up, unless a later notification is showing by then.
  const unsigned generation = ++generation_;
  QSystemTrayIcon* tray = tray_.get();
  QTimer::singleShot(shown_ms_, tray, [this, generation] {
    if (generation == generation_) tray_.reset();
  });
}

std::unique_ptr<Notifier> MakeDesktopNotifier(const QString& app_name) {
#if KESTREL_UI_HAVE_DBUS
  // The icon that the desktop entry installs into the icon theme (packaging/kestrel.svg).
  return std::make_unique<DBusNotifier>(
      app_name, QDBusConnection::sessionBus(),
      QString::fromUtf8(icon::kApplication.data(),
                        static_cast<qsizetype>(icon::kApplication.size())));
#else
  static_cast<void>(app_name);
  return std::make_unique<TrayNotifier>(CurrentTheme().Icon(icon::kApplication));
#endif
}

}  // namespace kestrel::ui
