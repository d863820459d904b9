#pragma once

#include <QString>
#include <QStringList>

// What the command line asks of a start: where the documents folder is and which idiom
// the interface takes.
struct RZLaunchOptions
{
    enum class Idiom { Phone, Pad };

    QString documentsDirectory;
    Idiom idiom = Idiom::Pad;

    // Parses `arguments` (the program name first). On a bad argument answers false and
    // sets `message` to the text to print.
    static bool parse(const QStringList &arguments, RZLaunchOptions *options, QString *message);

    // The documents folder when none is given: "Tavlora" under the user's data location.
    static QString defaultDocumentsDirectory();
};
