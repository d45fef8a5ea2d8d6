// Desktop notifications: what crosses the bus, and that a missing service or bus breaks nothing.
#include "ui/notifier.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QSystemTrayIcon>

#include "ui/theme.h"

#if KESTREL_UI_HAVE_DBUS
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QTest>

#include "fake_notifications.h"
#endif

namespace kestrel::ui {
namespace {

#if KESTREL_UI_HAVE_DBUS

constexpr char kService[] = "org.freedesktop.Notifications";

class NotifierTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!QDBusConnection::sessionBus().isConnected()) {
      GTEST_SKIP() << "no session bus; run under dbus-run-session";
    }
  }
};

TEST_F(NotifierTest, DBusNotifierSendsTitleAndBodyThroughTheBus) {
  testing::FakeNotificationService service;
  ASSERT_TRUE(service.registered());
  DBusNotifier notifier(QStringLiteral("kestrel"), QDBusConnection::sessionBus(),
                        QStringLiteral("kestrel"));
  notifier.Notify(QString::fromUtf8("복사 완료"), QString::fromUtf8("본문 🔍 text"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !service.received().empty(); }, 5000));
  ASSERT_EQ(service.received().size(), 1u);
  const testing::ReceivedNotification& n = service.received()[0];
  EXPECT_EQ(n.app_name, QStringLiteral("kestrel"));
  EXPECT_EQ(n.replaces_id, 0u);
  EXPECT_EQ(n.app_icon, QStringLiteral("kestrel"));  // the desktop entry's icon
  EXPECT_EQ(n.summary.toStdString(), "복사 완료");
  EXPECT_EQ(n.body.toStdString(), "본문 🔍 text");
  EXPECT_TRUE(n.actions.isEmpty());
  EXPECT_TRUE(n.hints.isEmpty());
  EXPECT_EQ(n.expire_timeout, -1);
}

TEST_F(NotifierTest, MissingServiceOrBusBreaksNothing) {
  ASSERT_FALSE(QDBusConnection::sessionBus().interface()->isServiceRegistered(kService).value());
  DBusNotifier on_bus(QStringLiteral("kestrel"));
  on_bus.Notify(QStringLiteral("title"), QStringLiteral("body"));
  QApplication::processEvents();

  const QString name = QStringLiteral("kestrel-no-bus");
  QDBusConnection nowhere =
      QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/kestrel-bus"), name);
  EXPECT_FALSE(nowhere.isConnected());
  DBusNotifier off_bus(QStringLiteral("kestrel"), nowhere);
  off_bus.Notify(QStringLiteral("title"), QStringLiteral("body"));
  QDBusConnection::disconnectFromBus(name);
}

TEST_F(NotifierTest, DesktopNotifierIsTheDBusOneHere) {
  const std::unique_ptr<Notifier> notifier = MakeDesktopNotifier(QStringLiteral("kestrel"));
  EXPECT_NE(dynamic_cast<DBusNotifier*>(notifier.get()), nullptr);
}

#endif  // KESTREL_UI_HAVE_DBUS

// The Windows notifier, where no system tray exists (offscreen, Xvfb), shows nothing.
TEST(NotifierTrayTest, WithoutATrayNothingHappens) {
  ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
  TrayNotifier notifier(LightTheme().Icon("info"));
  notifier.Notify(QStringLiteral("title"), QStringLiteral("body"));
  QApplication::processEvents();
}

}  // namespace
}  // namespace kestrel::ui
