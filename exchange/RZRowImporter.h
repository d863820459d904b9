#pragma once

#include "exchange/RZImporter.h"

#include <QList>
#include <QStringList>

class RZManagedObjectContext;
class RZManualCase;
class RZNote;
class RZRowPacker;

// The base of importers that read a file as rows, one note per row, packed into facets by an
// RZRowPacker. The notes go to the end of the stack named by manualCaseObjectID, in one save
// through the main context; without one, to a new stack after the root cases, titled
// newStackTitle or else with the file's name less its extension, staged and saved in batches
// (see RZImporter).
class RZRowImporter : public RZImporter
{
protected:
    // Takes the rows of `rows()` into the library and lets them go.
    bool importRows(const QString &path, const RZRowPacker &packer, ns::Error *error);

    // Filled by the subclass before importRows().
    QList<QStringList> &rows() { return m_rows; }

private:
    RZManualCase *insertStack(RZManagedObjectContext *context, const QString &path) const;
    bool importRowsIntoStack(
        RZManagedObjectContext *context, const QString &path, const RZRowPacker &packer, ns::Error *error);
    bool importRowsIntoNewStack(
        RZManagedObjectContext *context, const QString &path, const RZRowPacker &packer, ns::Error *error);
    // New notes for the rows from `first` up to `end`.
    QList<RZNote *> insertNotes(RZManagedObjectContext *context, qsizetype first, qsizetype end) const;
    bool fillNotes(const QList<RZNote *> &notes, qsizetype first, const RZRowPacker &packer, ns::Error *error);

    QList<QStringList> m_rows;
};
