#pragma once

#include "platform/foundation/Error.h"
#include "platform/foundation/KeyedArchive.h"

#include <QByteArray>
#include <QVariantList>
#include <optional>

// Notes on the pasteboard: their property lists with content, in a keyed archive. The data
// may come from anywhere, so reading accepts nothing but a list of dictionaries.
class RZNoteListArchive : public ns::Coding
{
public:
    static inline const QString kClassName = QStringLiteral("RZNoteListArchive");

    explicit RZNoteListArchive(QVariantList notePropertyLists);
    explicit RZNoteListArchive(ns::KeyedUnarchiver &unarchiver);

    QString className() const override { return kClassName; }
    void encodeWithCoder(ns::KeyedArchiver &archiver) const override;

    const QVariantList &notePropertyLists() const { return m_notePropertyLists; }

    static QByteArray archivedData(const QVariantList &notePropertyLists, ns::Error *error);
    // Nothing, with the error, for data that is not such an archive.
    static std::optional<QVariantList> notePropertyListsFromData(const QByteArray &data, ns::Error *error);

private:
    QVariantList m_notePropertyLists;
};
