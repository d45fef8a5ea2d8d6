// kestrel: the desktop program. Drop HWP or HWPX files on its window to get their security
// reports. It takes no arguments and reads none: the window is built from constants at every start.
#include <QApplication>
#include <memory>

#include "detect/detect.h"
#include "ui/main_window.h"
#include "ui/notifier.h"
#include "ui/theme.h"
#include "ui/theme_adapter.h"
#include "ui/translations.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

// The parameters are declared for the platforms' entry points (Qt's WinMain calls main(argc, argv))
// and never read.
int main(int /*argc*/, char** /*argv*/) {
#ifdef _WIN32
  // Held while the program runs: the installer and uninstaller wait for it to be released. The
  // system closes the handle when the process ends.
  (void)CreateMutexW(nullptr, FALSE, L"Local\\kestrel-window");
#endif
  // The detector is ready before the window exists.
  kestrel::detect::InitPatterns();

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
