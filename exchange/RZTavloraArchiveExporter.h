#pragma once

#include "exchange/RZExporter.h"

#include <QSet>
#include <QVariantMap>

class RZPropertyListForm;

// Writes the chosen cases as a whole-library archive (see RZTavloraArchiveImporter): the tree
// of the selection's top cases, each group with its child cases and each stack or smart case
// with the notes it shows, as note property lists with their content, and every media blob as
// a file of "Archive/Media".
class RZTavloraArchiveExporter : public RZExporter
{
public:
    static QStringList exportTypes();
    QString exportType() const override;

    bool exportCases(const QList<RZCase *> &cases, ns::ManagedObjectContext *context, const QString &path,
        ns::Error *error) override;

private:
    // The case's dictionary; nothing when a media blob of its notes could not be written, or
    // with the cancelled error when the export was cancelled.
    std::optional<QVariantMap> propertyListForCase(
        RZCase *aCase, const RZPropertyListForm &form, QSet<RZCase *> &written, ns::Error *error);
};
