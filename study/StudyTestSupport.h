#pragma once

#include "model/RZFacetPermutation.h"
#include "model/RZManualCase.h"
#include "model/RZModelTestSupport.h"
#include "model/RZNote.h"
#include "model/RZNoteFacet.h"
#include "model/RZSlide.h"
#include "model/RZSlideFacetOccurrence.h"
#include "model/RZSlideSet.h"
#include "model/RZSlideSetOccurrence.h"
#include "model/RZSlideshow.h"
#include "model/schedulers/RZLongTermStudyScheduler.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/TimerSource.h"

#include <QRandomGenerator>
#include <QStringList>
#include <memory>
#include <ostream>

// Shared by the study tests: a library's model in memory with the shared slideshow, a fixed
// clock that the timer source steps, a seeded generator, and small notes whose facets are
// known by their text.

// Texts in failure messages as text.
inline void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace studytest
{

// A facet: its text and flags. An empty text makes an empty facet.
struct Facet {
    QString text;
    bool factual = true;
    bool canBePrompt = true;
    bool shown = true;
};

// The texts of a slide set's slides, one string per slide, facets joined by "+", the
// prompt marked with "?" and a correct choice with "!".
inline QString slideSetText(const RZSlideSet *slideSet)
{
    QStringList slides;
    for (const RZSlide *slide : slideSet->slides()) {
        QStringList facets;
        for (const RZSlideFacetOccurrence *occurrence : slide->slideFacetOccurrences()) {
            const RZNoteFacet *facet = occurrence->noteFacet();
            QString text = facet ? facet->plainString() : QStringLiteral("<gone>");
            if (occurrence->isPrompt())
                text.prepend(QLatin1Char('?'));
            if (occurrence->isCorrectResponse())
                text.prepend(QLatin1Char('!'));
            facets.append(text);
        }
        slides.append(facets.join(QLatin1Char('+')));
    }
    return slides.join(QLatin1Char('|'));
}

struct StudyFixture {
    ns::ScopedClock clock { QDateTime(QDate(2026, 3, 10), QTime(12, 0), Qt::UTC) };
    RZTestLibraryStack stack;
    std::shared_ptr<ns::SteppedTimerSource> timers = std::make_shared<ns::SteppedTimerSource>(&clock);
    QRandomGenerator random { 20260310 };
    RZSlideshow *slideshow = nullptr;

    StudyFixture() { slideshow = RZSlideshow::sharedSlideshowInManagedObjectContext(stack.context.get()); }

    RZManualCase *addStack(const QString &title, float orderPriority, bool scheduled = true)
    {
        auto *stackCase = stack.insert<RZManualCase>(RZManualCase::kEntityName);
        stackCase->setTitle(title);
        stackCase->setOrderPriority(orderPriority);
        if (scheduled)
            stackCase->setStudyScheduler(std::make_shared<RZLongTermStudyScheduler>());
        return stackCase;
    }

    // A note of the stack (none: without a stack) placed after its others, its prompts in
    // step with its facets.
    RZNote *addNote(RZManualCase *stackCase, const QList<Facet> &facets)
    {
        auto *note = stack.insert<RZNote>(QStringLiteral("RZNote"));
        for (const Facet &spec : facets) {
            RZNoteFacet *facet = note->addNoteFacet();
            if (!spec.text.isEmpty())
                facet->setAllTextWithPlainText(spec.text);
            facet->setIsFactual(spec.factual);
            facet->setCanBePrompt(spec.canBePrompt);
            facet->setAppearsInSlideshows(spec.shown);
        }
        if (stackCase) {
            note->setOrderPriority(float(stackCase->notes().size() + 1));
            note->setManualCase(stackCase);
        }
        note->updateFacetPermutations();
        return note;
    }

    // A plain two-sided note: front, back.
    RZNote *addCard(RZManualCase *stackCase, const QString &front, const QString &back)
    {
        return addNote(stackCase, { { front }, { back } });
    }

    RZFacetPermutation *prompt(const RZNote *note, qsizetype facetIndex) const
    {
        return note->facetPermutationForPromptFacet(note->noteFacets().at(facetIndex));
    }

    // The slide sets of the session in play order, as slideSetText gives them.
    QStringList session() const
    {
        QStringList texts;
        for (const RZSlideSetOccurrence *occurrence : slideshow->orderedSlideSetOccurrences())
            texts.append(slideSetText(occurrence->slideSet()));
        return texts;
    }

    qint64 count(const QString &entityName) const
    {
        ns::FetchRequest request(entityName);
        return stack.context->countForFetchRequest(request, nullptr);
    }
};

} // namespace studytest
