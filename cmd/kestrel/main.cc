// kestrel: the desktop program. Drop HWP or HWPX files on its window to get their security
// reports. It takes no arguments and reads none: the window is built from constants at every start.
#include <QApplication>
#include <memory>

#include "ui/main_window.h"
#include "ui/notifier.h"
#include "ui/theme.h"
#include "ui/theme_adapter.h"
#include "ui/translations.h"

// The parameters are declared for the platforms' entry points (Qt's WinMain calls main(argc, argv))
// and never read.
int main(int /*argc*/, char** /*argv*/) {
  // Qt would read its own options from the command line; it gets only the program name.
  static int qt_argc = 1;
  static char program_name[] = "kestrel";
  static char* qt_argv[] = {program_name, nullptr};
  QApplication app(qt_argc, qt_argv);
  QApplication::setApplicationName(QStringLiteral("kestrel"));
  // Ties the window to the installed kestrel.desktop entry (its icon and name in docks and menus).
  QGuiApplication::setDesktopFileName(QStringLiteral("kestrel"));
  kestrel::ui::InstallQtKoreanTranslations(app, kestrel::ui::TranslationFolders());

  static const kestrel::ui::HighContrastTheme theme;
  kestrel::ui::InstallTheme(app, theme);

  std::unique_ptr<kestrel::ui::Notifier> notifier =
      kestrel::ui::MakeDesktopNotifier(QApplication::applicationName());
  kestrel::ui::MainWindow window(*notifier);
  window.show();
  QApplication::exec();
  return 0;
}
