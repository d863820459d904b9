#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

// What the command line asks of a start: where the documents folder is, which idiom the
// interface takes, when given, the cloud URL that overrides the configured one, and the files
// or links to open. Or, instead of a start, the set-up of a cloud server's tables.
struct RZLaunchOptions {
    enum class Idiom { Phone, Pad };

    QString documentsDirectory;
    Idiom idiom = Idiom::Pad;
    QString cloudUrl;
    // When given, the program sets up this server's tables and ends.
    QString cloudSetupUrl;
    // Paths become file URLs (relative ones from the working folder); addresses stay as given.
    QList<QUrl> openedURLs;

    enum class Parsed {
        Start,
        // --help: `message` is the usage text.
        Help,
        // A bad argument: `message` says which.
        Refused,
    };
    // Whether the command line asks for the usage, before anything else is made of it.
    static bool asksForHelp(int argc, char **argv);
    // Parses `arguments` (the program name first).
    static Parsed parse(const QStringList &arguments, RZLaunchOptions *options, QString *message);

    // The documents folder when none is given: "Tavlora" under the user's data location.
    static QString defaultDocumentsDirectory();
};
