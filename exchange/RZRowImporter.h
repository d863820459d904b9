#pragma once

#include "exchange/RZImporter.h"
#include "exchange/RZRowPacker.h"

#include <QList>
#include <QStringList>
#include <memory>
#include <optional>

class RZManagedObjectContext;
class RZManualCase;
class RZNote;

// The base of importers that read a file as rows, one note per row, packed into facets by an
// RZRowPacker. The notes go to the end of the stack named by manualCaseObjectID, in one save
// through the main context; without one, to a new stack after the root cases, titled
// newStackTitle or else with the file's name less its extension, staged and saved in batches
// (see RZImporter) as the rows come, so that a file's rows are never all held at once.
//
// An import takes its rows between beginRows() and endRows(), or all at once through
// importRows().
class RZRowImporter : public RZImporter
{
public:
    // Each field of a row makes a facet of one note, which is held whole until it is saved:
    // a row of more fields is refused, with rowTooLongError(), rather than filling the memory.
    static constexpr qsizetype kMaximumFieldsPerRow = 100000;
    qsizetype maximumFieldsPerRow() const { return m_maximumFieldsPerRow; }
    void setMaximumFieldsPerRow(qsizetype maximum) { m_maximumFieldsPerRow = maximum; }
    // Row `row` of the file (from 1) has more fields than maximumFieldsPerRow().
    ns::Error rowTooLongError(qsizetype row) const;

protected:
    // Begins taking the rows of the file at `path`.
    void beginRows(const QString &path, RZRowPacker packer);
    // Takes the next row, read with `fractionRead` of the file. False, with the error, once a
    // batch could not be written or the import was cancelled: the caller reads no further and
    // ends the import.
    bool addRow(QStringList values, float fractionRead, ns::Error *error);
    // Ends the import begun. When `complete` (every row was read), takes the rows left into
    // the library; otherwise, or when that fails (with its error), leaves the library as it
    // was. A file of no rows fails with noNotesError(). Whether the rows are in the library.
    bool endRows(bool complete, ns::Error *error);

    // The rows of a file read whole, from beginRows() to endRows().
    bool importRows(const QString &path, RZRowPacker packer, QList<QStringList> rows, ns::Error *error);

private:
    RZManualCase *insertStack(RZManagedObjectContext *context) const;
    bool beginNewStack(ns::Error *error);
    bool writeBatch(ns::Error *error);
    bool importRowsIntoStack(RZManagedObjectContext *context, ns::Error *error);
    QList<RZNote *> insertNotes(RZManagedObjectContext *context, qsizetype count) const;
    // Gives the notes the facets of the held rows, from the first on; with progress when
    // `reportsProgress`.
    bool fillNotes(const QList<RZNote *> &notes, bool reportsProgress, ns::Error *error);

    qsizetype m_maximumFieldsPerRow = kMaximumFieldsPerRow;
    QString m_path;
    std::optional<RZRowPacker> m_packer;
    // The rows read and not yet in notes: into a new stack at most a batch of them.
    QList<QStringList> m_rows;
    qsizetype m_rowsRead = 0;
    qsizetype m_rowsWritten = 0;
    // Into a new stack: the staged context and the stack, once made; why it failed, once it
    // did.
    RZManagedObjectContext *m_context = nullptr;
    ns::ManagedObjectID m_stackID;
    std::optional<ns::Error> m_failure;
};
