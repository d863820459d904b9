/*
 * Turns the command line into launch settings in two independent steps. A plain scan of the raw
 * arguments spots a request for help, and the full parse fills the options and answers with start,
 * help or refusal. The parse neither prints nor exits: for help and refusal it hands the text back
 * in `message` and leaves the rest to its caller.
 */
#include "app/RZLaunchOptions.h"

#include <QCommandLineParser>
#include <QDir>
#include <QStandardPaths>

// Compares whole arguments from index 1, past the program name, and needs no parser. `--idiom
// phone --help` gives true, `-- --help` gives false.
bool RZLaunchOptions::asksForHelp(int argc, char **argv)
{
    for (int index = 1; index < argc; ++index) {
        const QByteArray argument(argv[index]);
        // What follows "--" is a file, whatever its name.
        if (argument == "--")
            return false;
        if (argument == "-h" || argument == "-?" || argument == "--help" || argument == "--help-all")
            return true;
    }
    return false;
}

// Use `options` only after Start: a refused file or idiom comes after `openedURLs` has already
// been changed.
RZLaunchOptions::Parsed RZLaunchOptions::parse(const QStringList &arguments, RZLaunchOptions *options, QString *message)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Tavlora, a flashcard study application."));
    parser.addHelpOption();
    const QCommandLineOption documents(QStringLiteral("documents"),
        QStringLiteral("The folder that holds the library, backups and exports."), QStringLiteral("DIR"));
    const QCommandLineOption idiom(QStringLiteral("idiom"), QStringLiteral("The interface idiom: phone or pad."),
        QStringLiteral("phone|pad"), QStringLiteral("pad"));
    const QCommandLineOption cloud(QStringLiteral("cloud"),
        QStringLiteral("Where synced data is kept: sqlite:PATH or postgresql://USER@HOST/DATABASE."),
        QStringLiteral("URL"));
    const QCommandLineOption cloudSetup(QStringLiteral("cloud-setup"),
        QStringLiteral("Makes the tables of synced data on the PostgreSQL server of the URL, as the administrator's "
                       "role the URL names, and ends."),
        QStringLiteral("URL"));
    parser.addOption(documents);
    parser.addOption(idiom);
    parser.addOption(cloud);
    parser.addOption(cloudSetup);
    parser.addPositionalArgument(
        QStringLiteral("files"), QStringLiteral("Files or links to open."), QStringLiteral("[FILE...]"));

    // QCommandLineParser::parse() returns false on an unknown option or a missing value, where
    // process() would end the program. This comes before the help check, so `--unknown --help` is
    // refused.
    if (!parser.parse(arguments)) {
        *message = parser.errorText();
        return Parsed::Refused;
    }
    if (parser.isSet(QStringLiteral("help")) || parser.isSet(QStringLiteral("help-all"))) {
        *message = parser.helpText();
        return Parsed::Help;
    }
    options->openedURLs.clear();
    for (const QString &argument : parser.positionalArguments()) {
        const QUrl url = QUrl::fromUserInput(argument, QDir::currentPath(), QUrl::AssumeLocalFile);
        if (!url.isValid()) {
            *message = QStringLiteral("Not a file or link: %1").arg(argument);
            return Parsed::Refused;
        }
        options->openedURLs.append(url);
    }

    // Without the option this is the default, "pad". Case is ignored here, but the refusal below
    // quotes the value as typed.
    const QString idiomName = parser.value(idiom).toLower();
    if (idiomName == QLatin1String("phone")) {
        options->idiom = Idiom::Phone;
    } else if (idiomName == QLatin1String("pad")) {
        options->idiom = Idiom::Pad;
    } else {
        *message = QStringLiteral("Unknown idiom \"%1\": use phone or pad.").arg(parser.value(idiom));
        return Parsed::Refused;
    }

    options->cloudUrl = parser.value(cloud);
    options->cloudSetupUrl = parser.value(cloudSetup);
    // A relative folder is made absolute now, so a later change of working folder cannot move the
    // library.
    options->documentsDirectory
        = parser.isSet(documents) ? QDir(parser.value(documents)).absolutePath() : defaultDocumentsDirectory();
    return Parsed::Start;
}

QString RZLaunchOptions::defaultDocumentsDirectory()
{
    // Only builds the path; no folder is created here.
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)).filePath(QStringLiteral("Tavlora"));
}
