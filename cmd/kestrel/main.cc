// kestrel: the desktop program. Drop HWP or HWPX files on its window, paste them, open them with
// Ctrl+O, or name them on the command line (kestrel FILE...: "Open with", a drop on the program's
// icon, the Send To menu) to get their security reports.
#include <QApplication>
#include <QTimer>
#include <memory>
#include <string>
#include <vector>

#include "batch/process.h"
#include "ui/local_paths.h"
#include "ui/main_window.h"
#include "ui/notifier.h"
#include "ui/theme.h"
#include "ui/theme_adapter.h"
#include "ui/translations.h"

#ifdef _WIN32
#include <windows.h>
#endif

int main(int argc, char** argv) {
#ifdef _WIN32
  // Held while the program runs: the installer and uninstaller wait for it to be released. The
  // system closes the handle when the process ends.
  (void)CreateMutexW(nullptr, FALSE, L"Local\\kestrel-window");
#endif
  // Every argument is a file to analyse, in the file system's form (bytes on POSIX; on Windows
  // read from the wide command line, so that names outside the ANSI code page survive), made
  // absolute as a drop would give it.
  std::vector<std::string> files;
  const std::string here = kestrel::ui::CurrentFolder();
  for (const std::string& arg : kestrel::batch::Utf8Arguments(argc, argv)) {
    files.push_back(kestrel::ui::AbsoluteArgument(arg, here));
  }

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
  QApplication::setWindowIcon(theme.Icon(kestrel::ui::icon::kApplication));

  std::unique_ptr<kestrel::ui::Notifier> notifier =
      kestrel::ui::MakeDesktopNotifier(QApplication::applicationName());
  kestrel::ui::MainWindow window(*notifier);
  window.show();
  // The files of the command line are analysed as a drop once the event loop runs.
  if (!files.empty())
    QTimer::singleShot(0, &window, [&window, &files] { window.ShowReports(files); });
  QApplication::exec();
  return 0;
}
