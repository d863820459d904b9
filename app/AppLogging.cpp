/*
 * Copies each Qt message into a log file while an RZAppLog lives, then hands it to the handler
 * that was installed before. Qt's handler is a plain function with no object to call, so the
 * constructor publishes its open file and the previous handler in one shared state, and the
 * destructor withdraws them. A mutex guards that state against messages from other threads. The
 * static append() goes round all this and opens the file just for its one line.
 */
#include "app/AppLogging.h"

#include "platform/foundation/PrivateFiles.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <cstdio>
#include <mutex>

Q_LOGGING_CATEGORY(lcApp, "tavlora.app")

namespace
{

// Messages come from any thread; the handler reaches the live log through this.
struct LogState {
    std::mutex mutex;
    // Borrowed from the living RZAppLog, and null when its file could not be opened.
    QFile *file = nullptr;
    QtMessageHandler previous = nullptr;
};

LogState &logState()
{
    static LogState state;
    return state;
}

const char *kindOf(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return "debug";
    case QtInfoMsg:
        return "info";
    case QtWarningMsg:
        return "warning";
    case QtCriticalMsg:
        return "critical";
    case QtFatalMsg:
        return "fatal";
    }
    return "message";
}

// A warning in tavlora.app gives the time, then " warning tavlora.app: The disk is full."; qInfo()
// has the category "default", which is left out: " info: a second run".
QByteArray logLine(QtMsgType type, const char *category, const QString &message)
{
    QByteArray line = QDateTime::currentDateTime().toString(Qt::ISODateWithMs).toUtf8();
    line += ' ';
    line += kindOf(type);
    if (category && qstrcmp(category, "default") != 0) {
        line += ' ';
        line += category;
    }
    line += ": ";
    line += message.toUtf8();
    line += '\n';
    return line;
}

// The log names files and folders of the user's, and what went wrong with them.
bool openPrivately(QFile &file)
{
    // The permissions are set before the first line is written. Unbuffered, a line is not left in
    // QFile's buffer if the program crashes.
    return ns::makePrivateFolder(QFileInfo(file.fileName()).absolutePath()) && ns::makePrivateFile(file.fileName())
        && file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered);
}

void writeToLog(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    LogState &state = logState();
    QtMessageHandler previous = nullptr;
    {
        const std::lock_guard lock(state.mutex);
        previous = state.previous;
        if (state.file)
            state.file->write(logLine(type, context.category, message));
    }
    // Called outside the lock, so a slow handler does not hold up other threads.
    if (previous)
        previous(type, context, message);
    else
        std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
}

} // namespace

RZAppLog::RZAppLog(const QString &path)
    : m_file(path)
{
    const QFileInfo info(path);
    // A missing file has size 0 and is not moved.
    if (info.size() > kRotationSize) {
        const QString older = path + QStringLiteral(".1");
        // QFile::rename does not overwrite, so the older file has to go first.
        QFile::remove(older);
        QFile::rename(path, older);
    }
    const bool opened = openPrivately(m_file);
    LogState &state = logState();
    // Held across the installation: a message arriving at once on another thread waits until the
    // previous handler is known.
    const std::lock_guard lock(state.mutex);
    state.file = opened ? &m_file : nullptr;
    m_previous = qInstallMessageHandler(writeToLog);
    state.previous = m_previous;
}

RZAppLog::~RZAppLog()
{
    LogState &state = logState();
    const std::lock_guard lock(state.mutex);
    qInstallMessageHandler(m_previous);
    // Cleared before m_file is destroyed; a message still waiting for the lock then goes to
    // standard error.
    state.file = nullptr;
    state.previous = nullptr;
}

void RZAppLog::append(const QString &path, QtMsgType type, const char *category, const QString &message)
{
    QFile file(path);
    if (openPrivately(file))
        file.write(logLine(type, category, message));
}

QString RZAppLog::defaultPath()
{
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    // A relative XDG_STATE_HOME is no valid base for the log and counts as unset.
    if (state.isEmpty() || QDir::isRelativePath(state))
        state = QDir::home().filePath(QStringLiteral(".local/state"));
    return QDir(state).filePath(QStringLiteral("Tavlora/Tavlora.log"));
}

QString RZAppLog::currentPath()
{
    LogState &state = logState();
    const std::lock_guard lock(state.mutex);
    return state.file ? state.file->fileName() : QString();
}
