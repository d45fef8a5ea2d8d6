#include "ui/translations.h"

#include <QDir>
#include <QLibraryInfo>
#include <QTranslator>

namespace kestrel::ui {

QStringList TranslationFolders() {
  return {QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("translations")),
          QLibraryInfo::path(QLibraryInfo::TranslationsPath)};
}

bool InstallQtKoreanTranslations(QCoreApplication& app, const QStringList& folders) {
  for (const QString& folder : folders) {
    // Owned by the application: it must live as long as any widget asks for a text.
    auto* translator = new QTranslator(&app);
    if (translator->load(QStringLiteral("qtbase_ko"), folder) && app.installTranslator(translator)) {
      return true;
    }
    delete translator;
  }
  return false;
}

}  // namespace kestrel::ui
