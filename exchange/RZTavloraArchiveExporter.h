#pragma once

#include "exchange/RZExporter.h"

#include <QSet>

class RZPropertyListForm;

namespace ns
{
class PropertyListStreamWriter;
} // namespace ns

// Writes the chosen cases as a whole-library archive (see RZTavloraArchiveImporter): the tree
// of the selection's top cases, each group with its child cases and each stack or smart case
// with the notes it shows, as note property lists with their content, and every media blob as
// a file of "Archive/Media". The list is written as the notes are read, never held whole.
class RZTavloraArchiveExporter : public RZExporter
{
public:
    static QStringList exportTypes();
    QString exportType() const override;

    bool exportCases(const QList<RZCase *> &cases, ns::ManagedObjectContext *context, const QString &path,
        ns::Error *error) override;

private:
    // Writes the case's dictionary; false when a media blob of its notes could not be written
    // or the list could not (with the writer's error), or with the cancelled error when the
    // export was cancelled.
    bool writeCase(RZCase *aCase, const RZPropertyListForm &form, ns::PropertyListStreamWriter &writer,
        QSet<RZCase *> &written, ns::Error *error);
};
