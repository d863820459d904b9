#pragma once

#include "platform/coredata/ManagedObjectID.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

class RZCase;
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
    // A facet's text from this length on is folded in the background when a search is
    // prepared: folding it, megabytes long, held the window for a second.
    static constexpr qsizetype kPreparedLength = 16 * 1024;

    // The words as they are compared.
    static QStringList foldedWords(const QStringList &words);
    bool passes(const RZNote *note, const QStringList &foldedWords);
    // A change of the main context's objects: drops what they may have changed.
    void objectsDidChange(const ns::Notification &notification);
    void clear() { m_texts.clear(); }

    // Main thread, before the cases are searched for the words of `searchText`: folds on the
    // global queue the long facet texts of their notes (those such a search reads) that are
    // not folded yet, and calls `done` on the main queue once every one is, for the search to
    // find them folded. Answers false, calling nothing, when there is nothing to fold.
    static bool prepareSearch(const QString &searchText, const QList<RZCase *> &cases, std::function<void()> done);

private:
    struct Texts {
        // The note the entry was made for, so that another note at the same address is
        // never given its texts.
        ns::ManagedObjectID noteID;
        // Each facet's or tag's text, folded.
        QStringList facets;
        QStringList tags;
    };
    const Texts &textsOf(const RZNote *note);

    QHash<const RZNote *, Texts> m_texts;
};
