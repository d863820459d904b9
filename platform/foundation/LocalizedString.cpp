/*
 * Looks up user-visible texts through Qt's translation system, with the string table's name as the
 * translation context, and installs the translators that answer those lookups. The two halves meet
 * in the application object: installBundleTranslations adds translators to it, and later lookups
 * consult them. A lookup made before that call gives back the English text.
 */
#include "platform/foundation/LocalizedString.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/FoundationLogging.h"

#include <QCoreApplication>
#include <QDir>
#include <QSet>
#include <QTranslator>
#include <QtDebug>

QString RZLocalizedString(const QString &englishText)
{
    return RZLocalizedStringFromTable(englishText, QStringLiteral("Localizable"));
}

QString RZLocalizedStringFromTable(const QString &englishText, const QString &table)
{
    const QByteArray context = (table.isEmpty() ? QStringLiteral("Localizable") : table).toUtf8();
    return QCoreApplication::translate(context.constData(), englishText.toUtf8().constData());
}

namespace ns
{

int installBundleTranslations(const Bundle &bundle, const QLocale &locale)
{
    const QString resources = bundle.resourcesPath();
    if (resources.isEmpty())
        return 0;
    const QDir folder(QDir(resources).filePath(QStringLiteral("translations")));
    if (!folder.exists())
        return 0;
    QCoreApplication *app = QCoreApplication::instance();
    if (!app) {
        qCWarning(lcFoundation, "ns::installBundleTranslations: no application object to install translations into");
        return 0;
    }

    QSet<QString> tables;
    const QStringList files = folder.entryList({ QStringLiteral("*.qm") }, QDir::Files);
    // The part before the first underscore or dot is the table, so Localizable_de.qm and
    // Localizable_fr.qm both give Localizable and the set keeps it once. A table's name can
    // therefore contain neither character.
    for (const QString &file : files)
        tables.insert(file.section(QLatin1Char('_'), 0, 0).section(QLatin1Char('.'), 0, 0));

    int installed = 0;
    for (const QString &table : std::as_const(tables)) {
        // Owned by the application, which keeps translations for its whole life.
        auto *translator = new QTranslator(app);
        // The load fails for a table with no file for the locale; its translator is then deleted
        // and not counted.
        if (translator->load(locale, table, QStringLiteral("_"), folder.path())
            && QCoreApplication::installTranslator(translator)) {
            ++installed;
        } else {
            delete translator;
        }
    }
    return installed;
}

} // namespace ns
