#pragma once

#include "platform/coredata/ValueTransformer.h"

#include <QString>
#include <QVariant>

// Media data travelling beside a property list: each blob becomes a file of its own in one
// folder, and the list holds the file's bare name. The copy and archive flows make one for
// their folder and hand it to RZPropertyListForm; it is deliberately not looked up by name,
// so that a flow never reads or writes the folder of another flow running at the same time.
class RZDataToFileValueTransformer : public ns::ValueTransformer
{
public:
    // The name the data model gives media data for copies.
    static inline const QString kName = QStringLiteral("RZDataToFileValueTransformer");

    explicit RZDataToFileValueTransformer(QString directoryPath);

    const QString &directoryPath() const { return m_directoryPath; }

    // Data to the name of a new file holding it, whole or not at all. Nil stays nil; a file
    // that could not be written gives nil (logged), never the name of a missing file.
    QVariant transformedValue(const QVariant &value) const override;
    // A bare file name to the file's contents. Nil, a name with any path in it, no folder or a
    // file that cannot be read give nil; the names come from outside, so they never reach
    // beyond the folder.
    QVariant reverseTransformedValue(const QVariant &value) const override;
    bool allowsReverseTransformation() const override { return true; }

    static bool isBareFileName(const QString &name);

private:
    QString m_directoryPath;
};
