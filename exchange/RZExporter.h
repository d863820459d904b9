#pragma once

#include "exchange/RZImporter.h"
#include "platform/foundation/Error.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <atomic>

class RZCase;
class RZNote;

namespace ns
{
class ManagedObjectContext;
}

// The base of every exporter: what all formats that leave the library share.
//
// An exporter reads the cases on the thread it is called on, from the context they live in,
// and writes its file whole or not at all: the file appears at its path, complete, only when
// everything was written, and an existing file there stays as it was on any failure.
//
// The class operations exportTypes (the extensions it can write) and exportsToDirectory are
// static members that each subclass hides with its own.
class RZExporter
{
public:
    RZExporter();
    virtual ~RZExporter();
    RZExporter(const RZExporter &) = delete;
    RZExporter &operator=(const RZExporter &) = delete;

    static QStringList exportTypes() { return {}; }
    static bool exportsToDirectory() { return false; }
    // The extension of the file this exporter writes.
    virtual QString exportType() const = 0;

    virtual bool exportCases(
        const QList<RZCase *> &cases, ns::ManagedObjectContext *context, const QString &path, ns::Error *error)
        = 0;

    // Called on the exporting thread; nothing reported while null.
    const RZProgressBlock &progressUpdateBlock() const { return m_progressUpdateBlock; }
    void setProgressUpdateBlock(RZProgressBlock block) { m_progressUpdateBlock = std::move(block); }

    // Asks the running export to stop; it then fails with cancelledError() and leaves nothing
    // at its path (a file already there stays as it was). From any thread.
    void cancel() { m_cancelled = true; }
    bool isCancelled() const { return m_cancelled; }
    static ns::Error cancelledError();

    // The ordered notes of each distinct stack or smart case below the given cases.
    static QList<RZNote *> allNotesForExportInCases(const QList<RZCase *> &cases);
    // The given cases whose parent group is not given too: the tops of the selection.
    static QList<RZCase *> rootCasesForSelectedCases(const QList<RZCase *> &cases);

    // A file or folder name made from a title: "/" and NUL become ":", and the name is cut at
    // a character boundary so that it and `reservedBytes` more take at most 255 bytes.
    static QString fileNameFromTitle(const QString &title, qsizetype reservedBytes = 0);

protected:
    void reportProgress(float fraction) const;
    // Progress by notes, for exporters that write one note after another: the number to come
    // (reported as 0), then a call as each is written, which reports the share written and
    // answers false, with cancelledError(), once the export is cancelled.
    void expectNotes(qsizetype count);
    bool noteWritten(ns::Error *error);
    // True, with cancelledError(), once the export is cancelled: the exporter stops there.
    bool wasCancelled(ns::Error *error) const;
    // Writes the bytes under a temporary name beside `path` and renames it into place.
    static bool writeFileAtomically(const QString &path, const QByteArray &bytes, ns::Error *error);

private:
    RZProgressBlock m_progressUpdateBlock;
    std::atomic<bool> m_cancelled { false };
    qsizetype m_notesToWrite = 0;
    qsizetype m_notesWritten = 0;
};
