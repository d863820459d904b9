/*
 * Turns the slide controller's list of slide set occurrences into cards and keeps two positions
 * equal: the page on screen and the controller's place in its list. A move that starts in the
 * pages arrives at the selection callback, which steps the controller; one that starts in the
 * controller comes back through slideControllerCurrentSlideDidChange, unless m_cardOnScreen
 * reports that the controller is catching up. The quiz buttons follow the page, and
 * m_multipleChoicePage remembers which page their checked state and marks belong to. The page
 * after the last set holds the statistics and has no current card. The controller must exist
 * before cards or grades are asked for.
 */
#include "study/screens/RZMobileSlideshowViewController.h"

#include "model/RZMediaFile.h"
#include "model/RZNote.h"
#include "model/RZNoteFacet.h"
#include "model/RZSlide.h"
#include "model/RZSlideSet.h"
#include "model/RZSlideSetOccurrence.h"
#include "model/RZSlideshow.h"
#include "platform/foundation/LocalizedString.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Device.h"
#include "platform/ui/Platform.h"
#include "screenkit/RZBoundedText.h"
#include "screenkit/RZErrorAlert.h"
#include "store/RZLibrary.h"
#include "study/RZStudyObjects.h"
#include "study/screens/RZSessionScreenRules.h"
#include "study/screens/RZSlideView.h"
#include "study/screens/StudyScreensLogging.h"

#include <QApplication>
#include <QPushButton>

// The session screen's side of the pages: the cards it makes for the paging view, what it
// does when the user moves or answers there, and how it keeps the slide controller and the
// paging view in step.

// Multiple choice --------------------------------------------------------------------------

void RZMobileSlideshowViewController::updateMultichoiceButtons()
{
    const qsizetype page = m_slideshowView ? m_slideshowView->pageIndex() : -1;
    // A page other than the remembered one means the checked button and the marks belong to
    // another card. The clearing call stores the new page and calls back here, so the titles are
    // filled in on that second pass.
    if (page != m_multipleChoicePage) {
        clearMultichoiceButtons();
        return;
    }
    const RZSlide *slide = m_cardOnScreen.slide();
    const qsizetype facets = slide ? slide->slideFacetOccurrences().size() : 0;
    const QList<RZNoteFacet *> answers = slide ? slide->orderedNoteFacets() : QList<RZNoteFacet *> {};
    for (int tag = 0; tag < m_multipleChoiceButtons.size(); ++tag) {
        QPushButton *button = m_multipleChoiceButtons.at(tag);
        // Facet 0 is the question, so button 0 takes facet 1, button 1 facet 2 and so on. With
        // four facets, button 3 asks for facet 4, gets null from value() and ends up with an empty
        // text.
        const RZNoteFacet *answer = answers.value(tag + 1);
        const QString text = rz::isLive(answer) ? answer->plainString() : QString();
        button->setText(rzsession::choiceButtonTitle(tag, text));
        button->setToolTip(RZBoundedText::beginning(text, RZBoundedText::kToolTipLength, true));
        // Enabling goes by the number of facet occurrences, not by the text, and selectChoice
        // relies on it to turn away buttons that offer no answer.
        button->setEnabled(rzsession::choiceButtonIsEnabled(tag, facets));
    }
}

void RZMobileSlideshowViewController::clearMultichoiceButtons()
{
    // Must come before the update below: with the page stored, the update finds no difference and
    // does not call back here, which would otherwise recurse without end.
    m_multipleChoicePage = m_slideshowView ? m_slideshowView->pageIndex() : -1;
    updateMultichoiceButtons();
    for (QPushButton *button : std::as_const(m_multipleChoiceButtons))
        button->setChecked(false);
    if (m_correctBadge)
        m_correctBadge->hide();
    if (m_incorrectBadge)
        m_incorrectBadge->hide();
}

// Grades the card on screen with the choice at this tag, then rebuilds the buttons' state and
// shows the marks. A tag outside the button list gives null and is ignored.
void RZMobileSlideshowViewController::selectChoice(int tag)
{
    QPushButton *chosen = m_multipleChoiceButtons.value(tag);
    // Only a choice the buttons offer for the card on screen is an answer, and it answers
    // that card.
    if (!chosen || !chosen->isEnabled())
        return;
    if (!m_cardOnScreen.bringControllerToCard()) {
        // The click has checked the button; with nothing on screen to answer, none shows as
        // chosen.
        clearMultichoiceButtons();
        return;
    }
    m_slideController->gradeCurrentSlideSetWithChoice(tag);
    // Clearing unchecks every button, the chosen one too, so it is checked again afterwards. The
    // marks are drawn last because showCorrectMultipleChoiceAnswer finds the choice by looking for
    // the checked button.
    clearMultichoiceButtons();
    chosen->setChecked(true);
    updateGradeLight();
    showCorrectMultipleChoiceAnswer();
}

// Puts one mark over the choice made and one over the right answer, then brings the right answer's
// card to the front if the choice was wrong. Outside a quiz, or with no checked button or no
// slide, it changes nothing.
void RZMobileSlideshowViewController::showCorrectMultipleChoiceAnswer()
{
    if (!m_slideshow || !m_slideshow->multipleChoiceQuiz())
        return;
    QPushButton *selected = nullptr;
    for (QPushButton *button : m_multipleChoiceButtons) {
        if (button->isChecked())
            selected = button;
    }
    RZSlide *slide = m_cardOnScreen.slide();
    if (!selected || !slide)
        return;
    const auto centreOf = [](const QPushButton *button) { return button->geometry().center().x(); };
    // In the room above the button's row.
    const auto place = [](QLabel *badge, const QPushButton *button) {
        // Centres the mark on the button: a button at x 100 and 80 wide has its centre at 139, so
        // a mark 20 wide goes to 129. Both geometry() and move() work in parent coordinates.
        badge->move(button->geometry().center().x() - badge->width() / 2, button->geometry().top() - kChoiceBadgeRoom);
    };
    m_incorrectBadgeLeading = centreOf(selected);
    // Placed before the right answer is known, since a wrong choice and a missing right answer
    // both show it; a right choice hides it again below.
    place(m_incorrectBadge, selected);
    // Without a correct facet (one deleted since the session was built) nothing can be shown
    // as the right answer, and the cards stay where they are.
    RZNoteFacet *correctFacet = slide->correctResponseNoteFacet();
    // The position counts the question as 0, so the button is one less: a right answer at position
    // 3 belongs to button 2. A missing facet gives -1, and value(-2) then returns null, which
    // leads to the branch without a right answer.
    const qsizetype correctPosition = correctFacet ? slide->orderedNoteFacets().indexOf(correctFacet) : -1;
    QPushButton *correct = m_multipleChoiceButtons.value(correctPosition - 1);
    if (!correct) {
        m_correctBadge->hide();
        m_incorrectBadge->show();
        return;
    }
    m_correctBadgeLeading = centreOf(correct);
    place(m_correctBadge, correct);
    m_correctBadge->show();
    // For a right choice both marks would sit on the same button, so only the correct one stays,
    // and the cards do not move.
    if (selected == correct) {
        m_incorrectBadge->hide();
        return;
    }
    m_incorrectBadge->show();
    // Here the position is used without subtracting one, because the question's card counts too:
    // position 3 is the fourth card of the set.
    m_slideshowView->moveToSlideSetIndex(m_slideshowView->pageIndex(), correctPosition, true);
}

bool RZMobileSlideshowViewController::multipleChoiceButtonViewIsVisible() const
{
    // isHidden() tells whether the view itself was hidden, so the answer stays true while only a
    // parent is not yet shown; isVisible() would be false then.
    return m_multipleChoiceButtonView && !m_multipleChoiceButtonView->isHidden();
}

// The paging view's data source ------------------------------------------------------------

qsizetype RZMobileSlideshowViewController::numberOfSlideSetsForSlideshowView(RZSlideshowView *view)
{
    Q_UNUSED(view);
    // Counts occurrences rather than distinct sets, so a set repeated in the session has a page
    // for each repeat. The results page is not included; it is reported as a trailing page.
    return m_slideController ? m_slideController->slideSetOccurrences().size() : 0;
}

int RZMobileSlideshowViewController::slideshowViewGradeForSlideSet(RZSlideshowView *view, qsizetype slideSet)
{
    Q_UNUSED(view);
    const RZSlideSetOccurrence *occurrence = m_slideController->slideSetOccurrences().value(slideSet);
    const RZSlideSet *set = rz::isLive(occurrence) ? occurrence->slideSet() : nullptr;
    // An index out of range, or an occurrence or set that is no longer live, reads as grade 0.
    return rz::isLive(set) ? set->grade() : 0;
}

QList<RZSlideView *> RZMobileSlideshowViewController::slideshowViewSlideViewsForSlideSet(
    RZSlideshowView *view, qsizetype slideSet, const QSizeF &size, qsizetype maximum)
{
    Q_UNUSED(view);
    // Makes one card for each live facet, slide by slide, and hands the list to the caller without
    // keeping it. A set that is gone gives an empty list.
    QList<RZSlideView *> cards;
    const RZSlideSetOccurrence *occurrence = m_slideController->slideSetOccurrences().value(slideSet);
    const RZSlideSet *set = rz::isLive(occurrence) ? occurrence->slideSet() : nullptr;
    if (!rz::isLive(set))
        return cards;
    const bool quiz = m_slideshow && m_slideshow->multipleChoiceQuiz();
    const bool dark = ui::Device::isDarkMode();
    const QPalette palette = QApplication::palette();
    // The facets' media paths name their files in the media cache, the one folder a card reads
    // pictures, films and sounds from.
    const QString mediaFolder = RZMediaFile::cacheDirectory();
    const QList<RZSlide *> slides = set->slides();
    for (qsizetype slideIndex = 0; slideIndex < slides.size(); ++slideIndex) {
        // Starts again at 0 for each slide and advances only when a card is made, so a facet that
        // is not live leaves no gap in the numbering.
        qsizetype facetIndex = 0;
        for (RZNoteFacet *facet : slides.at(slideIndex)->orderedNoteFacets()) {
            if (!rz::isLive(facet))
                continue;
            auto *card = new RZSlideView(size, slideIndex, facetIndex);
            // In dark mode only a pure white background is replaced, and black text only together
            // with it. Red text on white stays red, and black text on yellow stays black, since
            // that card keeps its own background.
            const bool recoloured = dark && facet->backgroundColor() == QColor(Qt::white);
            card->setSlideBackgroundColor(recoloured ? palette.color(QPalette::Base) : facet->backgroundColor());
            if (quiz) {
                card->setIsMemberOfMultipleSlideSet(true);
                // Quiz cards show a letter label in place of the facet's own role. Index 0 is the
                // question, so the label at index 1 goes with button 0.
                card->setRole(rzsession::multipleChoiceRoleLabels().value(facetIndex));
            } else {
                card->setIsMemberOfMultipleSlideSet(slides.size() > 1);
                card->setRole(facet->role());
            }
            if (facet->hasText()) {
                card->setHtmlText(facet->htmlString());
                card->setSpeakableText(facet->plainString());
            }
            card->setTextAlignment(facet->alignment());
            card->setTextScale(facet->scale());
            const bool blackText = facet->textColor() == QColor(Qt::black);
            card->setTextColor(recoloured && blackText ? palette.color(QPalette::Text) : facet->textColor());
            card->setFontFamily(facet->fontFamily());
            card->setMediaFolder(mediaFolder);
            card->setImagePath(facet->imagePath());
            card->setVideoPath(facet->videoPath());
            card->setAudioPath(facet->audioPath());
            card->setVideoPosterImagePath(facet->videoPosterPath());
            cards.append(card);
            // Loading is requested after the text, colours and media paths are set. Cards of the
            // first slide pass true, those of later slides false.
            card->loadPrioritized(slideIndex == 0);
            ++facetIndex;
            // Checked after the append, so a maximum of 4 returns right after the fourth card,
            // even in the middle of a slide. Zero or less means no limit.
            if (maximum > 0 && cards.size() >= maximum)
                return cards;
        }
    }
    return cards;
}

// The paging view's delegate ---------------------------------------------------------------

void RZMobileSlideshowViewController::slideshowViewSlideSelectionDidChange(RZSlideshowView *view)
{
    // Page changes made while the views are being built are not the user's moves and must not step
    // the controller.
    if (m_settingUpViews)
        return;
    // A step the controller has yet to take is not asked twice.
    m_cardOnScreen.letControllerCatchUp();
    RZSlideView *card = view->currentSlideView();
    // No current card means the results page was reached. The set just left may still have to be
    // rescheduled, and that has to happen before the session is treated as finished.
    if (!card && m_slideController->rescheduleCurrentSetWhenSkippingToNextSlideSet()) {
        m_slideController->rescheduleCurrentSlideSetAddingRepeats(true);
        // A repeat of the last set, added by its commit, takes the results page's place.
        card = view->currentSlideView();
    }
    if (card) {
        showControls();
    } else {
        hideAllControlsExceptCloseButton();
        m_statisticsViewController->update();
        // Stepping back from the results and forward again must not count the session twice, so
        // the flag is set on the first arrival.
        if (!m_statisticsControllerHasBeenShownAtLeastOnce) {
            m_statisticsControllerHasBeenShownAtLeastOnce = true;
            const qint64 completed
                = rzsession::incrementNumberOfCompletedStudySessions(ns::UserDefaults::standardUserDefaults());
            // Tests for equality, so the request is made at one exact total and not after every
            // later session.
            if (completed == rzsession::kReviewRequestSessionCount)
                ui::Platform::shared().requestReview();
        }
    }
    // Read only now, because the rescheduling above can add occurrences and change what the page
    // shows.
    const qsizetype page = view->pageIndex();
    const qsizetype occurrence = m_slideController->slideSetOccurrenceIndex();
    const std::optional<qsizetype> cardSlide = card ? std::optional<qsizetype>(card->slideIndex()) : std::nullopt;
    // Compares where the pages stand with where the controller stands and picks the controller
    // call that closes the gap. On the results page the card's slide is passed as empty.
    switch (rzsession::follow(page, occurrence, m_slideController->slideInSetIndex(), cardSlide)) {
    case rzsession::Follow::PreviousSlideSet:
        m_slideController->selectPreviousSlideSet();
        break;
    case rzsession::Follow::NextSlideSet:
        m_slideController->selectNextSlideSet();
        break;
    case rzsession::Follow::PreviousSlide:
        m_slideController->selectPreviousSlide();
        break;
    case rzsession::Follow::NextSlide:
        m_slideController->selectNextSlide();
        break;
    case rzsession::Follow::TakeSlideAndFacet:
        // Uses the card directly, so this case depends on follow() choosing it only when a card is
        // on screen.
        m_slideController->setSlideInSetIndex(card->slideIndex());
        m_slideController->setFacetInSlideIndex(card->slideFacetIndex());
        break;
    case rzsession::Follow::MoveToOccurrence:
        m_slideController->moveToSlideSetOccurrenceAtIndex(page);
        break;
    }
    // After the controller's move, which may itself move the pages.
    updateMultichoiceButtons();
    updateCount();
    updateGradeLight();
    updateFlagButton();
}

void RZMobileSlideshowViewController::slideshowViewGradeSlideSetCorrect(RZSlideshowView *view)
{
    Q_UNUSED(view);
    grade(true);
}

void RZMobileSlideshowViewController::slideshowViewGradeSlideSetIncorrect(RZSlideshowView *view)
{
    Q_UNUSED(view);
    grade(false);
}

void RZMobileSlideshowViewController::slideshowViewWillPresentContent(
    RZSlideshowView *view, bool isAudio, bool isAutostart)
{
    Q_UNUSED(view);
    // Content the user started holds up automatic advancing until it ends; content that started by
    // itself leaves the play state alone. slideshowViewDidPresentContent tests the same flag, so
    // each pause gets its matching restore.
    if (!isAutostart)
        pausePlayState();
    if (isAudio)
        m_audioOverlay->show();
}

void RZMobileSlideshowViewController::slideshowViewDidPresentContent(RZSlideshowView *view, bool wasAutostart)
{
    Q_UNUSED(view);
    m_audioOverlay->hide();
    if (!wasAutostart)
        restorePlayState();
}

void RZMobileSlideshowViewController::slideshowViewCouldNotPlayAudio(
    RZSlideshowView *view, const ns::Error &error, bool wasAutostart)
{
    Q_UNUSED(view);
    // A sound the user asked for says why each time; cards that play by themselves say it once a
    // session, not at every card.
    if (wasAutostart && m_toldAudioFailure) {
        qCInfo(lcStudyScreens).noquote() << "A card's sound did not play:" << error.debugDescription();
        return;
    }
    // Also set when the user asked for the sound, so after that alert a failing autostart is only
    // logged.
    m_toldAudioFailure = true;
    RZPresentErrorAlert(RZLocalizedString("The Sound Cannot Be Played"), error, this->view());
}

void RZMobileSlideshowViewController::slideshowViewWillZoomToScale(double scale, double animationDuration)
{
    Q_UNUSED(scale);
    Q_UNUSED(animationDuration);
}

void RZMobileSlideshowViewController::slideshowViewWillEnterNavigationMode(RZSlideshowView *view)
{
    Q_UNUSED(view);
    // Paired with the restore in slideshowViewDidExitNavigationMode. The controls hidden here are
    // not brought back there; showControls runs when the selection changes to a card.
    pausePlayState();
    hideControls();
    m_statisticsViewController->update();
}

void RZMobileSlideshowViewController::slideshowViewDidExitNavigationMode(RZSlideshowView *view)
{
    Q_UNUSED(view);
    restorePlayState();
}

void RZMobileSlideshowViewController::slideshowViewToggleAutoadvancing(RZSlideshowView *view)
{
    Q_UNUSED(view);
    m_slideController->togglePlayState();
    updateIdleTimer();
}

bool RZMobileSlideshowViewController::slideshowViewIsAutoadvancing(RZSlideshowView *view)
{
    Q_UNUSED(view);
    return m_slideController->isPlaying();
}

qsizetype RZMobileSlideshowViewController::slideshowViewNumberOfTrailingPages(RZSlideshowView *view)
{
    Q_UNUSED(view);
    // The single extra page is the results: with three sets on pages 0 to 2, it is page 3.
    return 1;
}

QWidget *RZMobileSlideshowViewController::slideshowViewTrailingView(RZSlideshowView *view)
{
    Q_UNUSED(view);
    // The slideshow is handed over on every request, before the view is returned, so the
    // statistics describe the current session.
    m_statisticsViewController->setSlideshow(m_slideshow);
    return m_statisticsViewController->view();
}

void RZMobileSlideshowViewController::slideshowViewWillAddTrailingView(RZSlideshowView *view, QWidget *trailingView)
{
    Q_UNUSED(view);
    Q_UNUSED(trailingView);
    // Opens the appearance transition that slideshowViewDidAddTrailingView closes; the two calls
    // must stay paired around the adding of the view.
    m_statisticsViewController->beginAppearanceTransition(true);
}

void RZMobileSlideshowViewController::slideshowViewDidAddTrailingView(RZSlideshowView *view, QWidget *trailingView)
{
    Q_UNUSED(view);
    Q_UNUSED(trailingView);
    m_statisticsViewController->endAppearanceTransition();
}

void RZMobileSlideshowViewController::slideshowViewWantsToPresentViewController(RZSlideshowView *view,
    ui::ViewController *controller, bool animated, RZSlideshowViewDelegate::Completion completion)
{
    Q_UNUSED(view);
    presentViewController(controller, animated, std::move(completion));
}

void RZMobileSlideshowViewController::slideshowViewWantsToDismissViewControllerAnimated(
    RZSlideshowView *view, bool animated, RZSlideshowViewDelegate::Completion completion)
{
    Q_UNUSED(view);
    // With nothing presented there is nothing to dismiss, but the completion still runs, so a
    // caller that continues in it is not left waiting.
    if (presentedViewController())
        dismissViewController(animated, std::move(completion));
    else if (completion)
        completion();
}

// The slide controller's delegate ----------------------------------------------------------

void RZMobileSlideshowViewController::slideControllerCurrentSlideDidChange(RZSlideController *controller)
{
    // The buttons follow the pages, which tell the screen when they have moved.
    if (!m_slideshowView || m_cardOnScreen.controllerIsCatchingUp())
        return;
    // This move can set off the selection callback in turn. While the controller is catching up
    // with a card already on screen, the check above stops the pages from being moved as well.
    m_slideshowView->moveToSlideSetIndex(controller->slideSetOccurrenceIndex(), controller->slideInSetIndex(), true);
}

void RZMobileSlideshowViewController::slideControllerDidUpdateCurrentSlideSetWithGradeChange(
    RZSlideController *controller, bool change)
{
    Q_UNUSED(controller);
    Q_UNUSED(change);
}

void RZMobileSlideshowViewController::slideControllerDidInsertSlideSetOccurrencesAtIndexes(
    RZSlideController *controller, const QList<qsizetype> &indexes)
{
    Q_UNUSED(controller);
    if (!m_slideshowView)
        return;
    // The pages are inserted one at a time in the order given, so a later index is applied to a
    // list that already holds the earlier insertions.
    for (qsizetype index : indexes)
        m_slideshowView->insertSlideSetAtIndex(index);
}
