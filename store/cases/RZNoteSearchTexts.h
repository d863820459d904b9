#pragma once

#include "platform/coredata/ManagedObjectID.h"

#include <QHash>
#include <QString>
#include <QStringList>

class RZNote;

namespace ns
{
struct Notification;
} // namespace ns

// What the search words are looked for in, per note of the main context, folded for case
// and diacritics once and kept until a change of the note, its facets or any tag is
// announced, so that a search over notes already read is a scan of memory. Words are
// matched as the store matches them (each word in some facet's plain text, or each word in
// some tag's label).
class RZNoteSearchTexts
{
public:
    // The words as they are compared.
    static QStringList foldedWords(const QStringList &words);
    bool passes(const RZNote *note, const QStringList &foldedWords);
    // A change of the main context's objects: drops what they may have changed.
    void objectsDidChange(const ns::Notification &notification);
    void clear() { m_texts.clear(); }

private:
    struct Texts {
        // The note the entry was made for, so that another note at the same address is
        // never given its texts.
        ns::ManagedObjectID noteID;
        // Each facet's or tag's text on a line of its own: no word holds a line break, so
        // no word is found across two of them.
        QString facets;
        QString tags;
    };
    const Texts &textsOf(const RZNote *note);

    QHash<const RZNote *, Texts> m_texts;
};
