#pragma once

#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/TimerSource.h"
#include "platform/ui/ViewController.h"
#include "study/RZSlideController.h"
#include "study/screens/RZCardOnScreen.h"
#include "study/screens/RZSlideshowStatisticsViewController.h"
#include "study/screens/RZSlideshowView.h"
#include "study/screens/RZStudySessionPresenter.h"

#include <QImage>
#include <QLabel>
#include <QList>
#include <QPointer>
#include <QRandomGenerator>
#include <functional>
#include <memory>
#include <vector>

class QAbstractButton;
class QPushButton;
class RZCase;
class RZLibrary;
class RZNote;
class RZSlideshow;

// The one study-session screen: the paging view with the session's cards and the results
// page after them, the controls around it (close, help, flag, grade light, and the position
// label or the multiple-choice buttons), the grade overlays and a slowly changing background
// photo. It feeds the paging view from the shared slideshow and keeps the slide controller
// and the paging view in step both ways.
//
// Delays and animations run on the timer source that is current when the screen is made.
class RZMobileSlideshowViewController : public ui::ViewController,
                                        public RZStudySessionPresenter,
                                        public RZSlideControllerDelegate,
                                        public RZSlideshowViewDataSource,
                                        public RZSlideshowViewDelegate
{
    Q_OBJECT

public:
    // From showing a grade overlay to hiding it: fade in, hold, fade out.
    static constexpr double kOverlayShowDuration = 0.2;
    static constexpr double kOverlayHideDelay = 0.3;
    static constexpr double kOverlayHideDuration = 0.5;
    // From a grade to the end of the overlay's flight to the grade light.
    static constexpr double kGradeOverlayFlightDelay = 0.7;
    static constexpr double kGradeOverlayFlightDuration = 0.3;
    // From appearing again to returning to the page shown before.
    static constexpr double kRestorePageDelay = 0.5;
    // Above each row of the choice buttons: room for the marks over the chosen and the right
    // answer.
    static constexpr int kChoiceBadgeRoom = 28;

    // The screen every session is shown on; made on first use. It belongs to the
    // application object, and whoever deletes it earlier gets a new one on the next call.
    static RZMobileSlideshowViewController *sharedSlideshowViewController();

    explicit RZMobileSlideshowViewController(QObject *parent = nullptr);
    ~RZMobileSlideshowViewController() override;

    // A new slide controller that reschedules the current set when skipping past it.
    void setup();
    void presentModallyFromController(
        ui::ViewController *controller, ui::ViewController::Completion completion = {}) override;
    // A refused build answers no.
    void beginNewStandardSlideshow(int kind, const QList<RZCase *> &cases, const QList<RZNote *> &notes,
        BeginCompletion completion, BeginProgress progress) override;
    void cancelNewStandardSlideshow() override;

    RZLibrary *library() const { return m_library; }
    void setLibrary(RZLibrary *library) override;
    RZSlideshow *slideshow() const { return m_slideshow; }
    RZSlideController *slideController() const { return m_slideController.get(); }
    RZSlideshowStatisticsViewController *statisticsViewController() const { return m_statisticsViewController; }
    void reloadSlideshow();

    // Actions of the controls.
    void exitSlideshow();
    void showHelpOverlay();
    void toggleFlagged();
    // Choice buttons carry tags 0 to 4 for the answers A to E.
    void selectChoice(int tag);
    void changeCommittedGrade();
    // A key press as the screen takes it; false when the key is not one of its own.
    bool handleKey(int key, Qt::KeyboardModifiers modifiers);

    // What the controls show, for tests and accessibility.
    RZSlideshowView *slideshowView() const { return m_slideshowView; }
    QString countLabelText() const;
    bool countLabelIsVisible() const;
    bool multipleChoiceButtonViewIsVisible() const;
    QList<QPushButton *> multipleChoiceButtons() const { return m_multipleChoiceButtons; }
    QLabel *multipleChoiceCorrectBadge() const { return m_correctBadge; }
    QLabel *multipleChoiceIncorrectBadge() const { return m_incorrectBadge; }
    // Where each badge is placed: the centre x of its button.
    int correctBadgeLeading() const { return m_correctBadgeLeading; }
    int incorrectBadgeLeading() const { return m_incorrectBadgeLeading; }
    // 0 none, 1 correct, 2 incorrect.
    int gradeLightGrade() const { return m_gradeLightGrade; }
    bool flagButtonIsSelected() const;
    bool correctOverlayIsVisible() const;
    bool incorrectOverlayIsVisible() const;
    bool controlsAreShown() const { return m_controlsShown; }
    // The photos the background cycles through while on screen, and the one shown.
    const QList<QImage> &backgroundImages() const { return m_backgroundImages; }
    qsizetype backgroundImageIndex() const { return m_backgroundImageIndex; }

    // RZSlideControllerDelegate.
    void slideControllerCurrentSlideDidChange(RZSlideController *controller) override;
    void slideControllerDidUpdateCurrentSlideSetWithGradeChange(RZSlideController *controller, bool change) override;
    void slideControllerDidInsertSlideSetOccurrencesAtIndexes(
        RZSlideController *controller, const QList<qsizetype> &indexes) override;

protected:
    QWidget *loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewDidDisappear(bool animated) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    enum class Overlay { Correct, Incorrect, Audio };

    // RZSlideshowViewDataSource.
    qsizetype numberOfSlideSetsForSlideshowView(RZSlideshowView *view) override;
    QList<RZSlideView *> slideshowViewSlideViewsForSlideSet(
        RZSlideshowView *view, qsizetype slideSet, const QSizeF &size, qsizetype maximum) override;
    int slideshowViewGradeForSlideSet(RZSlideshowView *view, qsizetype slideSet) override;
    // RZSlideshowViewDelegate.
    void slideshowViewSlideSelectionDidChange(RZSlideshowView *view) override;
    void slideshowViewGradeSlideSetCorrect(RZSlideshowView *view) override;
    void slideshowViewGradeSlideSetIncorrect(RZSlideshowView *view) override;
    void slideshowViewWillPresentContent(RZSlideshowView *view, bool isAudio, bool isAutostart) override;
    void slideshowViewDidPresentContent(RZSlideshowView *view, bool wasAutostart) override;
    void slideshowViewCouldNotPlayAudio(RZSlideshowView *view, const ns::Error &error, bool wasAutostart) override;
    void slideshowViewWillZoomToScale(double scale, double animationDuration) override;
    void slideshowViewWillEnterNavigationMode(RZSlideshowView *view) override;
    void slideshowViewDidExitNavigationMode(RZSlideshowView *view) override;
    void slideshowViewToggleAutoadvancing(RZSlideshowView *view) override;
    bool slideshowViewIsAutoadvancing(RZSlideshowView *view) override;
    qsizetype slideshowViewNumberOfTrailingPages(RZSlideshowView *view) override;
    QWidget *slideshowViewTrailingView(RZSlideshowView *view) override;
    void slideshowViewWillAddTrailingView(RZSlideshowView *view, QWidget *trailingView) override;
    void slideshowViewDidAddTrailingView(RZSlideshowView *view, QWidget *trailingView) override;
    void slideshowViewWantsToPresentViewController(RZSlideshowView *view, ui::ViewController *controller, bool animated,
        RZSlideshowViewDelegate::Completion completion) override;
    void slideshowViewWantsToDismissViewControllerAnimated(
        RZSlideshowView *view, bool animated, RZSlideshowViewDelegate::Completion completion) override;

    void setupViews();
    void grade(bool correct);
    void updateCount();
    void updateGradeLight();
    void updateFlagButton();
    // The buttons read the choices of the card on screen; a new page starts with none chosen.
    void updateMultichoiceButtons();
    void clearMultichoiceButtons();
    void showCorrectMultipleChoiceAnswer();
    void pausePlayState();
    void restorePlayState();
    void updateIdleTimer();
    void hideControls();
    void showControls();
    void hideAllControlsExceptCloseButton();
    QList<QWidget *> controls() const;
    // No height the window can be given cuts a quiz's choices, each wrapped at the width it
    // has.
    void fitMinimumHeightToContent();
    static void setControlShown(QWidget *control, bool shown);
    QLabel *overlay(Overlay which) const;
    void flashOverlay(Overlay which);
    void hideOverlayLater(Overlay which);
    void updateBackgroundImage();
    void stopBackgroundImages();
    void addObservers();
    void removeObservers();
    void didMergeChanges(const ns::Notification &notification);
    void libraryWillReset();

    ns::TimerSource &m_timers;
    QRandomGenerator m_random;
    std::unique_ptr<RZSlideController> m_slideController;
    RZCardOnScreen m_cardOnScreen;
    RZLibrary *m_library = nullptr;
    RZSlideshow *m_slideshow = nullptr;
    QPointer<RZSlideshowStatisticsViewController> m_statisticsViewController;
    std::vector<ns::NotificationObservation> m_libraryObservations;
    // Pauses the session when the program stops being the active one, while on screen.
    QMetaObject::Connection m_activeAppObserver;
    bool m_togglePlayStateAfterPresentingContent = false;
    bool m_settingUpViews = false;
    bool m_animatingCorrectOverlay = false;
    bool m_animatingIncorrectOverlay = false;
    bool m_statisticsControllerHasBeenShownAtLeastOnce = false;
    // A sound that could not play by itself was told once this session.
    bool m_toldAudioFailure = false;
    qsizetype m_slidesetOccurenceBackup = -1;

    QPointer<RZSlideshowView> m_slideshowView;
    QPointer<QLabel> m_backgroundImageView;
    // The controls and the pages, over the background photo.
    QPointer<QWidget> m_content;
    QPointer<QAbstractButton> m_exitButton;
    QPointer<QAbstractButton> m_helpButton;
    QPointer<QAbstractButton> m_flagButton;
    QPointer<QAbstractButton> m_gradeButton;
    QPointer<QLabel> m_countLabel;
    QPointer<QWidget> m_multipleChoiceButtonView;
    QList<QPushButton *> m_multipleChoiceButtons;
    // The page whose choices the buttons show; -1 before any.
    qsizetype m_multipleChoicePage = -1;
    QPointer<QLabel> m_correctBadge;
    QPointer<QLabel> m_incorrectBadge;
    int m_correctBadgeLeading = 0;
    int m_incorrectBadgeLeading = 0;
    int m_gradeLightGrade = 0;
    QPointer<QLabel> m_correctOverlay;
    QPointer<QLabel> m_incorrectOverlay;
    QPointer<QLabel> m_audioOverlay;
    bool m_controlsShown = false;

    QList<QImage> m_backgroundImages;
    bool m_backgroundImagesMade = false;
    qsizetype m_backgroundImageIndex = 0;
    std::unique_ptr<ns::Timer> m_backgroundTimer;
};
