#pragma once

#include <QFile>
#include <QLoggingCategory>
#include <QString>

Q_DECLARE_LOGGING_CATEGORY(lcApp)

// The program's log in a file the user can find and name in a report: a program started from
// a menu has no terminal, and what it writes to standard error goes nowhere the user looks.
// While an object of this class lives, every message (those of Qt and of the program's
// categories that logging lets through) is added to the file with its time and kind, and
// still goes on to standard error as before. One object at a time.
class RZAppLog
{
public:
    // Above this size at start, the file is moved aside to a name ending in ".1", which
    // replaces the one before: the log keeps the last two runs' worth at most.
    static constexpr qint64 kRotationSize = 1024 * 1024;

    explicit RZAppLog(const QString &path);
    ~RZAppLog();
    RZAppLog(const RZAppLog &) = delete;
    RZAppLog &operator=(const RZAppLog &) = delete;

    // Adds one message to the log at `path`, never moving it aside: for a start that does not go
    // on to run, while the program that runs may be writing the file.
    static void append(const QString &path, QtMsgType type, const char *category, const QString &message);

    // "Tavlora.log" in the user's folder of program state: $XDG_STATE_HOME/Tavlora, else
    // ~/.local/state/Tavlora.
    static QString defaultPath();
    // The file the log goes to while an object lives and could open it; empty otherwise.
    static QString currentPath();

private:
    QFile m_file;
    QtMessageHandler m_previous = nullptr;
};
