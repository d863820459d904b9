/*
 * Exercises the lookups with and without installed translations. Translation files are compiled
 * into a temporary bundle folder during the test, so the second test is skipped where the compiler
 * tool can't be run. Installed translators belong to the application that the tests share, so the
 * test that installs them also removes them.
 */
#include "platform/foundation/LocalizedString.h"

#include "platform/foundation/Bundle.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTranslator>
#include <gtest/gtest.h>

namespace
{

// Compiles a one-context translation file with the tool that ships with Qt.
bool writeTranslation(const QString &qmPath, const QString &context, const QList<QPair<QString, QString>> &messages)
{
    const QString lrelease = QDir(QLibraryInfo::path(QLibraryInfo::BinariesPath)).filePath(QStringLiteral("lrelease"));
    if (!QFileInfo(lrelease).isExecutable())
        return false;
    // The texts are escaped because they go into XML, where a bare < or & would break the file.
    QString ts = QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!DOCTYPE TS>\n"
                                "<TS version=\"2.1\" language=\"de\"><context><name>%1</name>\n")
                     .arg(context.toHtmlEscaped());
    for (const auto &[source, translation] : messages) {
        ts += QStringLiteral("<message><source>%1</source><translation>%2</translation></message>\n")
                  .arg(source.toHtmlEscaped(), translation.toHtmlEscaped());
    }
    ts += QStringLiteral("</context></TS>\n");
    // Swaps the three characters of ".qm" for ".ts", so Localizable_de.qm is compiled from
    // Localizable_de.ts beside it; qmPath must end in ".qm". The leftover source does no harm, as
    // the installer lists *.qm files.
    const QString tsPath = qmPath.chopped(3) + QStringLiteral(".ts");
    QFile file(tsPath);
    if (!file.open(QIODevice::WriteOnly) || file.write(ts.toUtf8()) < 0)
        return false;
    file.close();
    QProcess process;
    process.start(lrelease, { QStringLiteral("-silent"), tsPath, QStringLiteral("-qm"), qmPath });
    return process.waitForFinished() && process.exitCode() == 0 && QFile::exists(qmPath);
}

// Finds the translators as children of the application, the parent installBundleTranslations gives
// them. Deleting a QTranslator also takes it out of the application's lookups.
void removeInstalledTranslations()
{
    const auto translators = QCoreApplication::instance()->findChildren<QTranslator *>();
    qDeleteAll(translators);
}

TEST(LocalizedString, AnswersTheEnglishTextWithoutATranslation)
{
    EXPECT_EQ(RZLocalizedString(QStringLiteral("Question and Answer")), QStringLiteral("Question and Answer"));
    EXPECT_EQ(RZLocalizedStringFromTable(QStringLiteral("%d Correct"), QStringLiteral("DefaultNoteTemplates")),
        QStringLiteral("%d Correct"));
    // Characters outside ASCII must survive the conversion to UTF-8 and back on the way through
    // translate().
    EXPECT_EQ(RZLocalizedString(QStringLiteral("Übersicht – ✓")), QStringLiteral("Übersicht – ✓"));

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    EXPECT_EQ(ns::installBundleTranslations(ns::Bundle(dir.path())), 0) << "no translations folder";
}

TEST(LocalizedString, InstalledTablesTranslateTheirOwnTexts)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString translations = dir.filePath(QStringLiteral("translations"));
    ASSERT_TRUE(QDir().mkpath(translations));
    if (!writeTranslation(translations + QStringLiteral("/Localizable_de.qm"), QStringLiteral("Localizable"),
            { { QStringLiteral("Cancel"), QStringLiteral("Abbrechen") } })
        || !writeTranslation(translations + QStringLiteral("/DefaultNoteTemplates_de.qm"),
            QStringLiteral("DefaultNoteTemplates"),
            { { QStringLiteral("Question and Answer"), QStringLiteral("Frage und Antwort") } })) {
        GTEST_SKIP() << "Qt's lrelease is not available to make translation files";
    }
    const ns::Bundle bundle(dir.path());

    // Both tables are found by their German files, but neither has a French one, so both loads
    // fail and the count is 0. Nothing stays installed to disturb the German call that follows.
    EXPECT_EQ(ns::installBundleTranslations(bundle, QLocale(QLocale::French)), 0);
    EXPECT_EQ(ns::installBundleTranslations(bundle, QLocale(QLocale::German)), 2);

    EXPECT_EQ(RZLocalizedString(QStringLiteral("Cancel")), QStringLiteral("Abbrechen"));
    // The German table is loaded but has no entry for this text, so the lookup falls back to
    // English.
    EXPECT_EQ(RZLocalizedString(QStringLiteral("OK")), QStringLiteral("OK"));
    EXPECT_EQ(RZLocalizedStringFromTable(QStringLiteral("Question and Answer"), QStringLiteral("DefaultNoteTemplates")),
        QStringLiteral("Frage und Antwort"));
    EXPECT_EQ(RZLocalizedString(QStringLiteral("Question and Answer")), QStringLiteral("Question and Answer"))
        << "a text is translated only in its own table";
    EXPECT_EQ(RZLocalizedStringFromTable(QStringLiteral("Cancel"), QStringLiteral("DefaultNoteTemplates")),
        QStringLiteral("Cancel"));

    removeInstalledTranslations();
    EXPECT_EQ(RZLocalizedString(QStringLiteral("Cancel")), QStringLiteral("Cancel"));
}

} // namespace
