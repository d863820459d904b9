#include "store/cases/RZNoteSearchTexts.h"

#include "model/RZNote.h"
#include "model/RZNoteFacet.h"
#include "model/RZTag.h"
#include "platform/coredata/KeyValueCoding.h"
#include "platform/coredata/ManagedObjectContext.h"
#include "platform/coredata/PredicateValues.h"
#include "platform/foundation/NotificationCenter.h"

#include <algorithm>

namespace
{

constexpr ns::ComparisonPredicateOptions kFolding
    = ns::ComparisonPredicateOption::CaseInsensitive | ns::ComparisonPredicateOption::DiacriticInsensitive;

QString joinedFolded(const QStringList &texts)
{
    return ns::foldedString(texts.join(QLatin1Char('\n')), kFolding);
}

bool holdsEvery(const QString &text, const QStringList &words)
{
    return std::all_of(words.cbegin(), words.cend(), [&](const QString &word) { return text.contains(word); });
}

} // namespace

QStringList RZNoteSearchTexts::foldedWords(const QStringList &words)
{
    QStringList folded;
    folded.reserve(words.size());
    for (const QString &word : words)
        folded.append(ns::foldedString(word, kFolding));
    return folded;
}

bool RZNoteSearchTexts::passes(const RZNote *note, const QStringList &foldedWords)
{
    const Texts &texts = textsOf(note);
    return holdsEvery(texts.facets, foldedWords) || holdsEvery(texts.tags, foldedWords);
}

const RZNoteSearchTexts::Texts &RZNoteSearchTexts::textsOf(const RZNote *note)
{
    const auto known = m_texts.constFind(note);
    if (known != m_texts.cend() && known->noteID == note->objectID())
        return *known;
    QStringList facets;
    for (const RZNoteFacet *facet : note->noteFacets()) {
        // A facet without text matches no word; a line of its own changes nothing.
        facets.append(facet->plainString());
    }
    QStringList labels;
    for (const RZTag *tag : note->tags())
        labels.append(tag->label());
    return *m_texts.insert(note, Texts { note->objectID(), joinedFolded(facets), joinedFolded(labels) });
}

void RZNoteSearchTexts::objectsDidChange(const ns::Notification &notification)
{
    for (const QString &key : { ns::InsertedObjectsKey, ns::UpdatedObjectsKey, ns::DeletedObjectsKey }) {
        for (const QVariant &value : notification.userInfo.value(key).toList()) {
            const ns::KeyValueCoding *object = ns::objectFromVariant(value);
            if (const auto *note = dynamic_cast<const RZNote *>(object)) {
                m_texts.remove(note);
            } else if (const auto *facet = dynamic_cast<const RZNoteFacet *>(object)) {
                // A facet taken from its note no longer names it: any note may have lost it.
                if (const RZNote *owner = facet->note())
                    m_texts.remove(owner);
                else
                    m_texts.clear();
            } else if (dynamic_cast<const RZTag *>(object)) {
                m_texts.clear();
            }
        }
    }
}
