/*
 * Finds the model objects behind the card on screen and moves the controller to that card. The
 * pages, not the controller, decide what is shown, as the controller may still have moves waiting.
 * Each lookup builds on the one before, from page to occurrence to slide set and on to slide or
 * note, and gives null as soon as a link is absent or no longer live. Nothing is cached, so
 * results must be fetched again after the controller has moved.
 */
#include "study/screens/RZCardOnScreen.h"

#include "model/RZNote.h"
#include "model/RZSlide.h"
#include "model/RZSlideSet.h"
#include "model/RZSlideSetOccurrence.h"
#include "study/RZSlideController.h"
#include "study/RZStudyObjects.h"
#include "study/screens/RZSlideView.h"
#include "study/screens/RZSlideshowView.h"

#include <QScopedValueRollback>

RZSlideView *RZCardOnScreen::card() const
{
    return m_pages && m_controller ? m_pages->currentSlideView() : nullptr;
}

// Gives -1 without pages or controller, or while no slide set is selected; occurrence() relies on
// that.
qsizetype RZCardOnScreen::page() const
{
    return m_pages && m_controller && m_pages->slideSetSelected() ? m_pages->pageIndex() : -1;
}

RZSlideSetOccurrence *RZCardOnScreen::occurrence() const
{
    if (page() < 0)
        return nullptr;
    // An index past the end gives null here, and null is then returned.
    RZSlideSetOccurrence *occurrence = m_controller->slideSetOccurrences().value(page());
    return rz::isLive(occurrence) ? occurrence : nullptr;
}

RZSlideSet *RZCardOnScreen::slideSet() const
{
    const RZSlideSetOccurrence *shown = occurrence();
    RZSlideSet *set = shown ? shown->slideSet() : nullptr;
    return rz::isLive(set) ? set : nullptr;
}

RZSlide *RZCardOnScreen::slide() const
{
    const RZSlideView *shown = card();
    const RZSlideSet *set = shown ? slideSet() : nullptr;
    // The index comes from the view, so this is the slide shown even if the controller is at
    // another.
    RZSlide *slide = set ? set->slides().value(shown->slideIndex()) : nullptr;
    return rz::isLive(slide) ? slide : nullptr;
}

RZNote *RZCardOnScreen::note() const
{
    const RZSlideSet *set = slideSet();
    RZNote *note = set ? set->note() : nullptr;
    return rz::isLive(note) ? note : nullptr;
}

void RZCardOnScreen::letControllerCatchUp()
{
    if (!m_controller)
        return;
    // Keeps m_catchingUp true while the moves run and restores its former value on every way out.
    const QScopedValueRollback catchingUp(m_catchingUp, true);
    m_controller->finishWaitingMoves();
}

// True means that the controller's current slide is the one on the card.
bool RZCardOnScreen::bringControllerToCard()
{
    const RZSlide *shown = slide();
    if (!shown)
        return false;
    // A slide was found, so card() has already made sure of the controller. On a match the waiting
    // moves are left waiting.
    if (m_controller->currentSlide() == shown)
        return true;
    const QScopedValueRollback catchingUp(m_catchingUp, true);
    m_controller->finishWaitingMoves();
    // Read after the waiting moves, which may have turned the page.
    const qsizetype shownPage = page();
    if (m_controller->slideSetOccurrenceIndex() != shownPage)
        m_controller->moveToSlideSetOccurrenceAtIndex(shownPage);
    // A commit on the way may have inserted repeats, and the pages made their cards anew.
    if (const RZSlideView *now = card(); now && m_controller->slideSetOccurrenceIndex() == shownPage) {
        m_controller->setSlideInSetIndex(now->slideIndex());
        m_controller->setFacetInSlideIndex(now->slideFacetIndex());
    }
    // Looked up again, since the slide found at the start may no longer be the one shown. The null
    // check keeps an empty card and a controller without a slide from passing as a match.
    const RZSlide *now = slide();
    return now && m_controller->currentSlide() == now;
}
