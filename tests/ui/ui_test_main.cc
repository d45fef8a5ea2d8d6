// Runs the front-end tests inside one QApplication with the window's theme installed, on the
// offscreen platform unless another is asked for, with a fresh private runtime folder.
#include <gtest/gtest.h>

#include <QApplication>
#include <QByteArray>
#include <QTemporaryDir>

#include "ui/theme.h"
#include "ui/theme_adapter.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Qt wants XDG_RUNTIME_DIR to be a folder of ours with mode 0700; QTemporaryDir makes it so.
  QTemporaryDir runtime_dir;
  if (runtime_dir.isValid()) qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime_dir.path()));

  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("kestrel-ui-tests"));
  static const kestrel::ui::HighContrastTheme theme;
  kestrel::ui::InstallTheme(app, theme);
  return RUN_ALL_TESTS();
}
