/*
 * Packs note property lists into a keyed archive and reads them back, checking their shape on the
 * way in. encodeWithCoder and the unarchiver constructor share one key, so they must change
 * together. The static functions register the class before they touch an archive.
 */
#include "store/cases/RZNoteListArchive.h"

#include <algorithm>

namespace
{

const QString kNotesKey = QStringLiteral("notes");

void registerClass()
{
    // The initializer of a static local runs once, so later calls don't register the class again.
    static const bool registered = ns::KeyedArchive::registerClass<RZNoteListArchive>(RZNoteListArchive::kClassName);
    Q_UNUSED(registered);
}

} // namespace

RZNoteListArchive::RZNoteListArchive(QVariantList notePropertyLists)
    : m_notePropertyLists(std::move(notePropertyLists))
{
}

RZNoteListArchive::RZNoteListArchive(ns::KeyedUnarchiver &unarchiver)
{
    const std::optional<QVariant> notes
        = unarchiver.decodePropertyList(kNotesKey, ns::KeyedUnarchiver::Presence::Required);
    if (!notes)
        return;
    const QVariantList lists = notes->typeId() == QMetaType::QVariantList ? notes->toList() : QVariantList();
    // The type is tested because toList would also convert a QStringList. An empty list passes
    // all_of and is valid; a single element that is not a map refuses the whole list.
    const bool isListOfDictionaries = notes->typeId() == QMetaType::QVariantList
        && std::all_of(lists.cbegin(), lists.cend(),
            [](const QVariant &element) { return element.typeId() == QMetaType::QVariantMap; });
    if (!isListOfDictionaries) {
        unarchiver.failWithReason(QStringLiteral("The notes are not a list of note property lists."));
        return;
    }
    m_notePropertyLists = lists;
}

void RZNoteListArchive::encodeWithCoder(ns::KeyedArchiver &archiver) const
{
    archiver.encodePropertyList(m_notePropertyLists, kNotesKey);
}

QByteArray RZNoteListArchive::archivedData(const QVariantList &notePropertyLists, ns::Error *error)
{
    registerClass();
    return ns::KeyedArchive::archivedData(RZNoteListArchive(notePropertyLists), error);
}

std::optional<QVariantList> RZNoteListArchive::notePropertyListsFromData(const QByteArray &data, ns::Error *error)
{
    registerClass();
    const std::unique_ptr<RZNoteListArchive> archive
        = ns::KeyedArchive::unarchivedObject<RZNoteListArchive>(data, error);
    if (!archive)
        return std::nullopt;
    return archive->notePropertyLists();
}
