#pragma once

#include <QString>
#include <QStringList>

// What the command line asks of a start: where the documents folder is, which idiom the
// interface takes and, when given, the cloud URL that overrides the configured one.
struct RZLaunchOptions
{
    enum class Idiom { Phone, Pad };

    QString documentsDirectory;
    Idiom idiom = Idiom::Pad;
    QString cloudUrl;

    // Parses `arguments` (the program name first). On a bad argument answers false and
    // sets `message` to the text to print.
    static bool parse(const QStringList &arguments, RZLaunchOptions *options, QString *message);

    // The documents folder when none is given: "Tavlora" under the user's data location.
    static QString defaultDocumentsDirectory();
};
