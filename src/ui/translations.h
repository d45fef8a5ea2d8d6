// Qt's own texts (the report area's context menu, standard buttons) in Korean, like the rest of the
// window.
#pragma once

#include <QCoreApplication>
#include <QString>
#include <QStringList>

namespace kestrel::ui {

// The folders searched for Qt's Korean catalogue (qtbase_ko.qm), first choice first: the folder
// "translations" next to the program (where the Windows zip puts it), then Qt's own translations
// folder (on Debian /usr/share/qt6/translations, from qt6-translations-l10n).
[[nodiscard]] QStringList TranslationFolders();

// Loads qtbase_ko.qm from the first of `folders` that has it and installs it in `app`. Returns
// false, leaving Qt's English texts, when no folder has it. Call it before any widget exists.
bool InstallQtKoreanTranslations(QCoreApplication& app, const QStringList& folders);

}  // namespace kestrel::ui
