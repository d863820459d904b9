#pragma once

#include "platform/foundation/Error.h"

#include <QList>
#include <QString>
#include <utility>

// The renames of a restore under way, kept in a small file beside the package from before
// the first rename until the library has loaded what they brought in, or they were undone.
//
// A restore cut short by the end of the process leaves the file behind. The next launch
// finds it before the library opens. Renames cut short are undone, so that the library opens
// as it was before the restore instead of half replaced, or empty; once every rename was made
// the restore is done, the user's choice holds, and the library opens restored.
class RZRestoreJournal
{
public:
    // From source to destination.
    using Move = std::pair<QString, QString>;
    // Where the renames are: being made (or undone), or all made.
    enum class Stage { Moving, Moved };

    // Documents/"Library.tavloralib.restoring" for the package Documents/"Library.tavloralib".
    static QString pathForPackage(const QString &rootPath);

    // Every path lies in the folder that holds the package; `madeFolder` (a folder the restore
    // made for the library's previous files) and `stagingFolder` (where the restored files
    // were unpacked) may be empty.
    RZRestoreJournal(const QString &rootPath, QList<Move> moves, QString madeFolder, QString stagingFolder);

    // Whole or not at all. No rename may be made before it has succeeded with Moving, and none
    // undone while it holds Moved.
    bool write(Stage stage, ns::Error *error) const;
    // A failure is logged: the next launch would undo a restore that went through.
    void remove() const;

    // Undoes, last first, the renames of a restore of the package at `rootPath` that was cut
    // short, removes the folders it made and then the journal; of a restore cut short once
    // every rename was made, removes only the journal and the folder it unpacked into. True
    // when there was no such restore or everything is in place; false, with the reason, when
    // something could not be put back: the journal then stays for the next try.
    static bool rollBackInterruptedRestore(const QString &rootPath, ns::Error *error);

private:
    // Removes `madeFolder` when it is empty, `stagingFolder`, and then the journal.
    static bool finishInterruptedRestore(
        const QString &journalPath, const QString &madeFolder, const QString &stagingFolder, ns::Error *error);

    QString m_rootPath;
    QList<Move> m_moves;
    QString m_madeFolder;
    QString m_stagingFolder;
};
