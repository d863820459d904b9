#pragma once

#include <QLocale>
#include <QString>

// The user-visible text for the given English text, from the string table "Localizable";
// the English text itself when no translation is loaded.
QString RZLocalizedString(const QString &englishText);
// The same, from a named string table (each table is a translation context).
QString RZLocalizedStringFromTable(const QString &englishText, const QString &table);

namespace ns
{

class Bundle;

// Installs into the application the translations for `locale` found in the bundle's
// `translations` folder, one file per string table named `<table>_<language>.qm`. Answers
// how many were installed; none when the folder is missing.
int installBundleTranslations(const Bundle &bundle, const QLocale &locale = QLocale());

} // namespace ns
