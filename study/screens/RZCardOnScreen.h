#pragma once

#include <QPointer>
#include <QtGlobal>

class RZNote;
class RZSlide;
class RZSlideController;
class RZSlideSet;
class RZSlideSetOccurrence;
class RZSlideView;
class RZSlideshowView;

// The card the user sees in a session, and what it stands for: every action that means "this
// card" (flag it, grade it, choose among its choices, change its grade, its position) asks this
// one holder. The paging view holds the card; the slide controller is not asked, as it stands
// where the card is only once it has caught up with the pages (its moves wait out each of its
// transitions), and its current facet, on a quiz's choice, is another note's answer.
class RZCardOnScreen
{
public:
    // Neither is owned; the pages may go first.
    void setPages(RZSlideshowView *pages) { m_pages = pages; }
    void setController(RZSlideController *controller) { m_controller = controller; }

    // None on the results page, or with no card loaded.
    RZSlideView *card() const;
    // The page's place among the session's occurrences; -1 on the results page.
    qsizetype page() const;
    RZSlideSetOccurrence *occurrence() const;
    RZSlideSet *slideSet() const;
    RZSlide *slide() const;
    // The note the card's page asks about, also where the card shows a choice taken from
    // another note.
    RZNote *note() const;

    // The controller takes at once the moves still waiting for its transition: the pages asked
    // for them before they moved on, and it follows the pages from where those moves lead.
    void letControllerCatchUp();
    // Brings the slide controller to the card, for an action that the controller carries out:
    // a move the pages asked for may still wait for the controller's transition, and the pages
    // may still scroll to where the controller went. False when it cannot stand there.
    bool bringControllerToCard();
    // While the controller catches up with the card, its moves are its way there: the pages
    // do not follow them.
    bool controllerIsCatchingUp() const { return m_catchingUp; }

private:
    QPointer<RZSlideshowView> m_pages;
    RZSlideController *m_controller = nullptr;
    bool m_catchingUp = false;
};
