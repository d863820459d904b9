#include "store/cases/RZNoteSearchTexts.h"

#include "model/RZCase.h"
#include "model/RZManualCase.h"
#include "model/RZNote.h"
#include "model/RZNoteFacet.h"
#include "model/RZTag.h"
#include "platform/coredata/KeyValueCoding.h"
#include "platform/coredata/ManagedObjectContext.h"
#include "platform/coredata/PredicateValues.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "store/cases/RZNoteFilter.h"

#include <QSet>
#include <algorithm>

namespace
{

constexpr ns::ComparisonPredicateOptions kFolding
    = ns::ComparisonPredicateOption::CaseInsensitive | ns::ComparisonPredicateOption::DiacriticInsensitive;

// Long texts folded in the background, by the text they were folded from: a facet read once
// hands out the very same text until it changes, and a text held here cannot change, so the
// address of its characters names it. Main thread only.
struct PreparedText {
    QString text;
    QString folded;
};

QHash<const QChar *, PreparedText> &preparedTexts()
{
    static QHash<const QChar *, PreparedText> prepared;
    return prepared;
}

// Texts handed to the background and not back yet, and who waits for which of them.
QSet<const QChar *> &textsBeingPrepared()
{
    static QSet<const QChar *> preparing;
    return preparing;
}

struct PreparationWaiter {
    QSet<const QChar *> texts;
    std::function<void()> done;
};

QList<PreparationWaiter> &preparationWaiters()
{
    static QList<PreparationWaiter> waiters;
    return waiters;
}

void finishPreparation(const QList<PreparedText> &prepared)
{
    for (const PreparedText &text : prepared) {
        textsBeingPrepared().remove(text.text.constData());
        preparedTexts().insert(text.text.constData(), text);
    }
    QList<std::function<void()>> ready;
    preparationWaiters().removeIf([&](const PreparationWaiter &waiter) {
        const bool waits = std::any_of(waiter.texts.cbegin(), waiter.texts.cend(),
            [](const QChar *text) { return textsBeingPrepared().contains(text); });
        if (!waits)
            ready.append(waiter.done);
        return !waits;
    });
    for (const std::function<void()> &done : std::as_const(ready)) {
        if (done)
            done();
    }
}

// Lets go of the texts that no facet holds any longer.
void forgetTextsLeftAlone()
{
    preparedTexts().removeIf([](const auto &entry) { return entry.value().text.isDetached(); });
}

QString foldedText(const QString &text)
{
    if (text.size() >= RZNoteSearchTexts::kPreparedLength) {
        const auto prepared = preparedTexts().constFind(text.constData());
        if (prepared != preparedTexts().cend() && prepared->text.isSharedWith(text))
            return prepared->folded;
    }
    return ns::foldedString(text, kFolding);
}

QStringList folded(const QStringList &texts)
{
    QStringList folded;
    folded.reserve(texts.size());
    for (const QString &text : texts)
        folded.append(foldedText(text));
    return folded;
}

// No word holds a line break, so a word is in one of the texts exactly when it is in them all
// put on lines of their own; a word that folds to nothing is in any text.
bool holdsEvery(const QStringList &texts, const QStringList &words)
{
    return std::all_of(words.cbegin(), words.cend(), [&](const QString &word) {
        return word.isEmpty()
            || std::any_of(texts.cbegin(), texts.cend(), [&](const QString &text) { return text.contains(word); });
    });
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
    return *m_texts.insert(note, Texts { note->objectID(), folded(facets), folded(labels) });
}

bool RZNoteSearchTexts::prepareSearch(
    const QString &searchText, const QList<RZCase *> &cases, std::function<void()> done)
{
    forgetTextsLeftAlone();
    if (RZNoteFilter::wordsInSearchText(searchText).isEmpty())
        return false;
    QSet<const QChar *> awaited;
    QList<QString> texts;
    for (RZCase *aCase : cases) {
        if (!aCase)
            continue;
        // The notes the cases controller searches in memory.
        auto *stack = dynamic_cast<RZManualCase *>(aCase);
        for (const RZNote *note : stack ? stack->notes() : aCase->orderedNotes()) {
            if (!note)
                continue;
            for (const RZNoteFacet *facet : note->noteFacets()) {
                const QString text = facet->plainString();
                if (text.size() < kPreparedLength || preparedTexts().contains(text.constData()))
                    continue;
                awaited.insert(text.constData());
                if (!textsBeingPrepared().contains(text.constData())) {
                    textsBeingPrepared().insert(text.constData());
                    texts.append(text);
                }
            }
        }
    }
    if (awaited.isEmpty())
        return false;
    preparationWaiters().append({ awaited, std::move(done) });
    if (texts.isEmpty())
        return true;
    // Only the strings cross: each shares its characters with its facet, which no thread
    // changes while another reads them.
    ns::DispatchQueue::global()->async([texts] {
        QList<PreparedText> prepared;
        prepared.reserve(texts.size());
        for (const QString &text : texts)
            prepared.append({ text, ns::foldedString(text, kFolding) });
        ns::DispatchQueue::main()->async([prepared = std::move(prepared)] { finishPreparation(prepared); });
    });
    return true;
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
