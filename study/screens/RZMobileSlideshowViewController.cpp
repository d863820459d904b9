/*
 * Runs a study session on screen by joining three parts: the shared slideshow of the library, the
 * slide controller that schedules and grades, and the paging view that shows the cards. A session
 * is first built through beginNewStandardSlideshow; the appear methods then fill the pages, and
 * the disappear methods pause and tear the session down. Clicks and keys end in the same action
 * methods, which read the card through m_cardOnScreen and bring the controller to it before
 * grading. The library's notifications reload or empty all of this, so the raw model pointers are
 * replaced before they are used again. setup() must run before the screen is shown, because the
 * appear and disappear methods use the slide controller without checking it.
 */
#include "study/screens/RZMobileSlideshowViewController.h"

#include "model/RZManualCase.h"
#include "model/RZNote.h"
#include "model/RZSlide.h"
#include "model/RZSlideSet.h"
#include "model/RZSlideSetOccurrence.h"
#include "model/RZSlideshow.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/LocalizedString.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/Device.h"
#include "platform/ui/Platform.h"
#include "platform/ui/Presenter.h"
#include "store/RZLibrary.h"
#include "study/RZStudyObjects.h"
#include "study/screens/RZChoiceButton.h"
#include "study/screens/RZSessionScreenRules.h"
#include "study/screens/RZSlideView.h"
#include "study/screens/RZSlideshowStatisticsViewController.h"
#include "study/screens/StudyScreensLogging.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>

namespace
{

// The text serves as both the label and the accessible name. The grade button passes an empty
// string, so it gets no accessible name here.
QToolButton *makeControl(const QString &objectName, const QString &text, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(objectName);
    button->setAccessibleName(text);
    button->setText(text);
    return button;
}

// Overlays start hidden and are shown later by flashing or by an answer. The large font suits the
// full-screen marks; the small answer badges override it after calling this.
QLabel *makeOverlay(const QString &objectName, const QString &glyph, QWidget *parent)
{
    auto *label = new QLabel(glyph, parent);
    label->setObjectName(objectName);
    label->setAlignment(Qt::AlignCenter);
    QFont font = label->font();
    font.setPointSize(96);
    label->setFont(font);
    label->hide();
    return label;
}

// A QPointer turns null by itself when its object is deleted, whether by the application object or
// by someone else. That is how sharedSlideshowViewController notices that it has to make a new
// screen.
QPointer<RZMobileSlideshowViewController> &sharedInstance()
{
    static QPointer<RZMobileSlideshowViewController> shared;
    return shared;
}

} // namespace

RZMobileSlideshowViewController *RZMobileSlideshowViewController::sharedSlideshowViewController()
{
    QPointer<RZMobileSlideshowViewController> &shared = sharedInstance();
    if (!shared) {
        shared = new RZMobileSlideshowViewController(QCoreApplication::instance());
        // The constructor makes no slide controller, so a screen made directly needs its own call
        // to setup() before it can run a session.
        shared->setup();
    }
    return shared;
}

// m_timers is a reference to a source owned elsewhere, and m_random is this screen's own
// generator, seeded once. Both are declared before m_slideController in the class, so the
// controller, which holds pointers to them, is destroyed first.
RZMobileSlideshowViewController::RZMobileSlideshowViewController(QObject *parent)
    : ui::ViewController(parent)
    , m_timers(ns::TimerSource::current())
    , m_random(QRandomGenerator::system()->generate())
{
    setModalPresentationStyle(ModalPresentationStyle::FullScreen);
}

RZMobileSlideshowViewController::~RZMobileSlideshowViewController()
{
    // The observer callbacks capture this, so they must be gone before the object is. The paging
    // view gets its pointers back to this screen cleared for the same reason, if it still exists.
    removeObservers();
    if (m_slideshowView) {
        m_slideshowView->setDataSource(nullptr);
        m_slideshowView->setSlideshowViewDelegate(nullptr);
    }
}

void RZMobileSlideshowViewController::setup()
{
    // The controller keeps the source only while it lives, and the screen outlives it.
    const std::shared_ptr<ns::TimerSource> timers(&m_timers, [](ns::TimerSource *) {});
    // Calling setup() again destroys the earlier controller. m_cardOnScreen holds a plain pointer
    // to it and must therefore be given the new one below.
    m_slideController = std::make_unique<RZSlideController>(timers, &m_random);
    m_slideController->setRescheduleCurrentSetWhenSkippingToNextSlideSet(true);
    m_slideController->setDelegate(this);
    m_slideController->setSlideshow(m_slideshow);
    m_cardOnScreen.setController(m_slideController.get());
    m_settingUpViews = false;
}

void RZMobileSlideshowViewController::presentModallyFromController(
    ui::ViewController *controller, ui::ViewController::Completion completion)
{
    controller->presentViewController(this, true, std::move(completion));
}

void RZMobileSlideshowViewController::beginNewStandardSlideshow(int kind, const QList<RZCase *> &cases,
    const QList<RZNote *> &notes, BeginCompletion completion, BeginProgress progress)
{
    // Without a controller or a slideshow the answer comes at once, inside this call, and nothing
    // has been changed yet. Otherwise it comes from the rebuild's own callback.
    if (!m_slideController || !m_slideshow) {
        completion(false);
        return;
    }
    // Clears what the last session left behind. The value -1 means no page to return to, so
    // viewDidAppear does not jump a new session to the old one's page.
    m_slidesetOccurenceBackup = -1;
    m_statisticsControllerHasBeenShownAtLeastOnce = false;
    m_toldAudioFailure = false;
    m_slideController->setSelectedCases(cases);
    m_slideController->setSelectedNotes(notes);
    // The rebuild tells the screen nothing; the screen sets itself up when it appears.
    m_slideController->setDelegate(nullptr);
    // A custom session keeps the slideshow's settings as they are; other kinds have theirs written
    // by the controller before the rebuild reads them.
    if (kind != RZStandardSlideshowKindCustom)
        m_slideController->configureStandardSlideshow(kind);
    m_slideController->rebuildSlideshowInSteps(
        std::move(progress), [this, completion = std::move(completion)](const ns::Error &error) {
            // The delegate comes back before success or failure is looked at, so that a failed
            // build leaves the screen connected too.
            m_slideController->setDelegate(this);
            if (error) {
                qCWarning(lcStudyScreens) << "The study session could not be built:" << error.localizedDescription();
                completion(false);
                return;
            }
            // A build that succeeds but yields no slide sets also answers false, so the caller
            // does not present an empty session.
            completion(m_slideshow && !m_slideshow->slideSetOccurrences().isEmpty());
        });
}

void RZMobileSlideshowViewController::cancelNewStandardSlideshow()
{
    // Does nothing when no rebuild is running. The delegate was taken away when the build began,
    // so it is restored here as well as in the build's callback.
    if (m_slideController && m_slideController->isRebuilding()) {
        m_slideController->cancelRebuild();
        m_slideController->setDelegate(this);
    }
}

void RZMobileSlideshowViewController::setLibrary(RZLibrary *library)
{
    // Setting the same library again changes nothing. Otherwise the old library's observers go
    // first, then the slideshow is fetched from the new one, and only then does observing start. A
    // null library leaves the screen with no slideshow and no observers.
    if (library == m_library)
        return;
    removeObservers();
    m_library = library;
    reloadSlideshow();
    addObservers();
}

void RZMobileSlideshowViewController::addObservers()
{
    if (!m_library)
        return;
    // Each observation names m_library as its sender, so notifications from another library do not
    // reach this screen. The returned tokens are kept because removeObservers needs them.
    ns::NotificationCenter &center = ns::NotificationCenter::defaultCenter();
    m_libraryObservations.push_back(center.addObserver(
        RZLibraryWillResetNotification, m_library, [this](const ns::Notification &) { libraryWillReset(); }));
    m_libraryObservations.push_back(center.addObserver(
        RZLibraryDidFinishLoadingNotification, m_library, [this](const ns::Notification &) { reloadSlideshow(); }));
    m_libraryObservations.push_back(center.addObserver(RZLibraryDidMergeSyncChangesNotification, m_library,
        [this](const ns::Notification &notification) { didMergeChanges(notification); }));
}

void RZMobileSlideshowViewController::removeObservers()
{
    for (ns::NotificationObservation &observation : m_libraryObservations)
        ns::NotificationCenter::defaultCenter().removeObserver(observation);
    m_libraryObservations.clear();
}

void RZMobileSlideshowViewController::didMergeChanges(const ns::Notification &notification)
{
    // A merge that does not concern the slideshow leaves the pages alone, so the user's card is
    // not rebuilt under them.
    if (rzsession::mergeTouchesSlideshow(notification.userInfo))
        reloadSlideshow();
}

void RZMobileSlideshowViewController::libraryWillReset()
{
    // The session's objects go with the reset, so nothing may reach them until the library
    // has loaded again; what was not committed yet is lost with the library it belonged to. A
    // session being prepared is cancelled as its Cancel does, which gives the screen its
    // controller back for the next one.
    cancelNewStandardSlideshow();
    // The controller lets go of its slideshow while the objects still exist, and is then given
    // null. The screen's own pointer, the results page and the card views follow, so that nothing
    // on screen still refers to the old objects.
    if (m_slideController) {
        m_slideController->letGoOfSlideshow();
        m_slideController->setSlideshow(nullptr);
    }
    m_slideshow = nullptr;
    if (m_statisticsViewController)
        m_statisticsViewController->setSlideshow(nullptr);
    if (m_slideshowView)
        m_slideshowView->removeAllSlideViews();
    // m_slideshow is already null here, which makes viewDidDisappear skip the teardown and the
    // completion update that would touch the lost objects.
    if (isVisible())
        dismissViewController(false);
}

void RZMobileSlideshowViewController::reloadSlideshow()
{
    // Fetches the slideshow anew from the library's context instead of keeping the old pointer.
    // This runs for a new library, after a load and after a merge, on screen or not.
    m_slideshow
        = m_library ? RZSlideshow::sharedSlideshowInManagedObjectContext(m_library->managedObjectContext()) : nullptr;
    if (m_slideController) {
        m_slideController->setSlideshow(m_slideshow);
        if (m_slideshow)
            m_slideController->setupSlideshow();
    }
    // Off screen there are no pages to refresh; viewDidAppear fills them when the screen is next
    // shown.
    if (!isVisible() || !m_slideController)
        return;
    // A merge or reload can leave no slide sets at all, and then the session ends instead of
    // showing an empty pager.
    if (m_slideController->slideSetOccurrences().isEmpty()) {
        dismissViewController(true);
        return;
    }
    m_slideshowView->reloadSlideViews();
    // The position can move when slide sets before it disappear. If the pager shows page 5 and the
    // controller now stands at 4, the pager goes to 4, and the choices, position label and grade
    // light are reset for that page.
    if (m_slideshowView->pageIndex() != m_slideController->slideSetOccurrenceIndex()) {
        m_slideshowView->goToPage(m_slideController->slideSetOccurrenceIndex());
        clearMultichoiceButtons();
        updateCount();
        updateGradeLight();
    }
    // The cards are made anew from what a merge left of their slides.
    updateMultichoiceButtons();
}

// Appearing and disappearing ---------------------------------------------------------------

QWidget *RZMobileSlideshowViewController::loadView()
{
    auto *root = new QWidget;
    root->setObjectName(QStringLiteral("slideshowScreen"));
    root->setAutoFillBackground(true);
    QPalette palette = root->palette();
    palette.setColor(QPalette::Window, QColor::fromRgbF(0.96f, 0.96f, 0.96f));
    root->setPalette(palette);
    auto *grid = new QGridLayout(root);
    grid->setContentsMargins(0, 0, 0, 0);

    m_backgroundImageView = new QLabel(root);
    m_backgroundImageView->setObjectName(QStringLiteral("backgroundImageView"));
    m_backgroundImageView->setScaledContents(true);
    // The photo is scaled to the screen's room; at its own size, a large one would widen the
    // window past the one it covers, or past the screen.
    m_backgroundImageView->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    // The photo, the content and the overlays all share cell 0, 0 of the grid, so they lie on top
    // of each other. Qt stacks siblings in the order they are made, so the photo has to be created
    // first and the overlays last.
    grid->addWidget(m_backgroundImageView, 0, 0);

    auto *content = new QWidget(root);
    m_content = content;
    auto *column = new QVBoxLayout(content);
    auto *topBar = new QHBoxLayout;
    m_exitButton = makeControl(QStringLiteral("exitButton"), RZLocalizedString(QStringLiteral("Close")), content);
    m_helpButton = makeControl(QStringLiteral("helpButton"), RZLocalizedString(QStringLiteral("Help")), content);
    m_flagButton = makeControl(QStringLiteral("flagButton"), RZLocalizedString(QStringLiteral("Flag")), content);
    m_flagButton->setCheckable(true);
    m_gradeButton = makeControl(QStringLiteral("gradeButton"), QString(), content);
    // Its place is kept while it is hidden, at the size of a grade, so that the bar does not
    // shift when one shows.
    m_gradeButton->setText(QStringLiteral("✗"));
    m_gradeButton->setFixedSize(m_gradeButton->sizeHint());
    QSizePolicy keepsItsPlace = m_gradeButton->sizePolicy();
    keepsItsPlace.setRetainSizeWhenHidden(true);
    m_gradeButton->setSizePolicy(keepsItsPlace);
    connect(m_exitButton, &QAbstractButton::clicked, this, [this] { exitSlideshow(); });
    connect(m_helpButton, &QAbstractButton::clicked, this, [this] { showHelpOverlay(); });
    // The button shows the note's flag; only toggleFlagged() changes it.
    connect(m_flagButton, &QAbstractButton::clicked, this, [this] { toggleFlagged(); });
    connect(m_gradeButton, &QAbstractButton::clicked, this, [this] { changeCommittedGrade(); });
    topBar->addWidget(m_exitButton);
    topBar->addWidget(m_helpButton);
    topBar->addStretch();
    topBar->addWidget(m_flagButton);
    topBar->addWidget(m_gradeButton);
    column->addLayout(topBar);

    m_slideshowView = new RZSlideshowView(content);
    m_slideshowView->setObjectName(QStringLiteral("slideshowView"));
    // The pointer's deleter does nothing, because the timer source is not owned by this screen and
    // must not be freed with the view.
    m_slideshowView->setTimerSource(std::shared_ptr<ns::TimerSource>(&m_timers, [](ns::TimerSource *) {}));
    m_slideshowView->setDataSource(this);
    m_slideshowView->setSlideshowViewDelegate(this);
    // From here on the card on screen is read from this pager. A view that is loaded again makes a
    // new pager, so this has to be told each time.
    m_cardOnScreen.setPages(m_slideshowView);
    column->addWidget(m_slideshowView, 1);

    m_countLabel = new QLabel(content);
    m_countLabel->setObjectName(QStringLiteral("countLabel"));
    m_countLabel->setAlignment(Qt::AlignCenter);
    column->addWidget(m_countLabel);

    m_multipleChoiceButtonView = new QWidget(content);
    m_multipleChoiceButtonView->setObjectName(QStringLiteral("multipleChoiceButtonView"));
    auto *buttons = new RZChoiceButtonRow(m_multipleChoiceButtonView, kChoiceBadgeRoom);
    // The first role label is not an answer and is dropped, so tag 0 takes the second label.
    // value() gives an empty string if there are fewer labels than buttons.
    const QStringList letters = rzsession::multipleChoiceRoleLabels().mid(1);
    // A view made again (its window went away, the shared screen did not) starts a new row.
    m_multipleChoiceButtons.clear();
    for (int tag = 0; tag < rzsession::kNumberOfChoiceButtons; ++tag) {
        auto *button = new RZChoiceButton(letters.value(tag), m_multipleChoiceButtonView);
        button->setObjectName(QStringLiteral("choiceButton%1").arg(tag));
        button->setCheckable(true);
        // The tag is captured by value, so each button keeps its own number after the loop has
        // moved on.
        connect(button, &QPushButton::clicked, this, [this, tag] { selectChoice(tag); });
        buttons->addWidget(button);
        m_multipleChoiceButtons.append(button);
    }
    m_correctBadge
        = makeOverlay(QStringLiteral("multipleChoiceCorrectBadge"), QStringLiteral("✓"), m_multipleChoiceButtonView);
    m_incorrectBadge
        = makeOverlay(QStringLiteral("multipleChoiceIncorrectBadge"), QStringLiteral("✗"), m_multipleChoiceButtonView);
    // The badges are children of the button view but not in its layout, so they need a fixed size
    // here and are placed by hand over a button.
    for (QLabel *badge : { m_correctBadge.data(), m_incorrectBadge.data() }) {
        QFont font = badge->font();
        font.setPointSize(16);
        badge->setFont(font);
        badge->resize(24, 24);
    }
    column->addWidget(m_multipleChoiceButtonView);
    grid->addWidget(content, 0, 0);

    m_correctOverlay = makeOverlay(QStringLiteral("correctOverlay"), QStringLiteral("✓"), root);
    m_incorrectOverlay = makeOverlay(QStringLiteral("incorrectOverlay"), QStringLiteral("✗"), root);
    m_audioOverlay = makeOverlay(QStringLiteral("audioOverlay"), QStringLiteral("♪"), root);
    for (QLabel *label : { m_correctOverlay.data(), m_incorrectOverlay.data(), m_audioOverlay.data() })
        grid->addWidget(label, 0, 0, Qt::AlignCenter);

    // A click on a button must not take the keys from the cards: the buttons take focus only
    // by Tab, and the session's keys reach it from them too.
    for (QAbstractButton *button : root->findChildren<QAbstractButton *>()) {
        button->setFocusPolicy(Qt::TabFocus);
        button->installEventFilter(this);
    }
    root->installEventFilter(this);
    content->installEventFilter(this);
    m_slideshowView->installEventFilter(this);
    return root;
}

void RZMobileSlideshowViewController::viewDidLoad()
{
    m_slidesetOccurenceBackup = -1;
    m_statisticsViewController = new RZSlideshowStatisticsViewController(this);
}

void RZMobileSlideshowViewController::viewWillAppear(bool animated)
{
    Q_UNUSED(animated);
    // The slideshow pointer may have been replaced since the last showing, so the results page is
    // given the current one every time.
    m_statisticsViewController->setSlideshow(m_slideshow);
    const bool quiz = m_slideshow && m_slideshow->multipleChoiceQuiz();
    m_multipleChoiceButtonView->setVisible(quiz);
    m_countLabel->setVisible(!quiz);
    // The controls stay invisible until viewDidAppear shows them. It comes after the quiz check
    // above because controls() picks the choice buttons or the position label by the same setting.
    hideControls();
    if (m_slideshow)
        m_slideController->setupSlideshow();
    // The slideshow is set up before this, because the photos are looked up from the controller's
    // slide sets. The first photo shows at once and the repeating timer changes it from then on.
    updateBackgroundImage();
    m_backgroundTimer
        = m_timers.scheduledTimer(rzsession::kBackgroundPhotoInterval, true, [this] { updateBackgroundImage(); });
}

void RZMobileSlideshowViewController::viewDidAppear(bool animated)
{
    Q_UNUSED(animated);
    setupViews();
    // The connection is kept so that viewWillDisappear can end it. Coming back to the program does
    // not resume play; only losing the active state is acted on.
    m_activeAppObserver
        = connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
              if (state != Qt::ApplicationActive)
                  pausePlayState();
          });
    showControls();
    // The page was saved when the screen last went away. It is copied into the callback, so a
    // later change of the member does not alter where this jump goes.
    if (m_slidesetOccurenceBackup != -1) {
        const qsizetype page = m_slidesetOccurenceBackup;
        m_timers.afterDelay(this, kRestorePageDelay, [this, page] {
            if (m_slideshowView)
                m_slideshowView->goToPage(page);
        });
    }
    // Key presses go to the widget with focus, and the pager is one of those whose events pass
    // through eventFilter.
    m_slideshowView->setFocus();
}

void RZMobileSlideshowViewController::setupViews()
{
    // The flag covers the reload and the jump, so that page changes made by the set-up can be told
    // from those the user makes. The label, light and flag are updated afterwards, because they
    // read the page that is then in place.
    m_settingUpViews = true;
    m_slideshowView->reloadSlideViews();
    m_slideshowView->goToPage(m_slideController->slideSetOccurrenceIndex());
    m_settingUpViews = false;
    clearMultichoiceButtons();
    updateCount();
    updateGradeLight();
    updateFlagButton();
}

void RZMobileSlideshowViewController::viewWillDisappear(bool animated)
{
    Q_UNUSED(animated);
    // Saved here because viewDidDisappear may tear the slideshow down afterwards. Pausing also
    // lets the device's idle timer run again.
    m_slidesetOccurenceBackup = m_slideController->slideSetOccurrenceIndex();
    pausePlayState();
    disconnect(m_activeAppObserver);
}

void RZMobileSlideshowViewController::viewDidDisappear(bool animated)
{
    Q_UNUSED(animated);
    // Photos are released even when the screen is merely covered; viewWillAppear loads them again.
    stopBackgroundImages();
    // Covered by its own video player: the session goes on underneath.
    if (presentedViewController())
        return;
    // The completion state is updated after the controller's teardown. With no slideshow, as after
    // a library reset, both steps are skipped and just the views are removed.
    if (m_slideshow) {
        m_slideController->teardownSlideshow();
        m_slideshow->updateCompletionState();
    }
    m_slideshowView->removeAllSlideViews();
}

bool RZMobileSlideshowViewController::eventFilter(QObject *watched, QEvent *event)
{
    // The event is watched, not consumed. Setting a new minimum height can itself cause another
    // layout request, and fitMinimumHeightToContent ends that round by changing nothing when the
    // height already fits.
    if (watched == m_content && (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest))
        fitMinimumHeightToContent();
    if (event->type() == QEvent::KeyPress) {
        // Returning true stops the press here, so a focused button does not also react to it and
        // its parents do not see it a second time.
        const auto *key = static_cast<QKeyEvent *>(event);
        if (handleKey(key->key(), key->modifiers()))
            return true;
    }
    return ui::ViewController::eventFilter(watched, event);
}

bool RZMobileSlideshowViewController::handleKey(int key, Qt::KeyboardModifiers modifiers)
{
    // A letter presses its choice button, where a click could.
    if (const std::optional<int> choice = rzsession::choiceButtonForKey(key, modifiers);
        choice && m_controlsShown && m_slideshow && m_slideshow->multipleChoiceQuiz()) {
        selectChoice(*choice);
        return true;
    }
    // A letter that is no answer key, or is pressed outside a quiz or while the controls are
    // hidden, still gets its chance as an ordinary command. Returning false leaves the key to Qt.
    const std::optional<rzsession::KeyCommand> command = rzsession::keyCommand(key, modifiers);
    if (!command || !m_slideController)
        return false;
    switch (*command) {
    // The arrows step as a click on either side does: card by card through the paging view,
    // which the controller follows. A quiz's choices are cards of one slide, and the results
    // page belongs to the paging view alone.
    case rzsession::KeyCommand::NextSlide:
        if (m_slideshowView)
            m_slideshowView->selectNextSlide();
        break;
    case rzsession::KeyCommand::PreviousSlide:
        if (m_slideshowView)
            m_slideshowView->selectPreviousSlide();
        break;
    case rzsession::KeyCommand::TurnCard:
        // The next card of the note, as a drag flips it; past its last, the next note.
        if (m_slideshowView)
            m_slideshowView->selectNextSlide();
        break;
    case rzsession::KeyCommand::GradeCorrect:
    case rzsession::KeyCommand::GradeIncorrect:
        // A grade key on a card that is not turned yet steps to the next card instead of grading.
        // With a front and a back, the first press shows the back and the second grades it. When
        // no slide set is selected, grade() is called and finds no card.
        if (m_slideshowView && m_slideshowView->slideSetSelected()
            && !rzsession::cardIsTurned(m_slideshowView->slideViewIndex(),
                m_slideshowView->slideViewsForSlideSet(m_slideshowView->pageIndex()).size())) {
            m_slideshowView->selectNextSlide();
            break;
        }
        grade(*command == rzsession::KeyCommand::GradeCorrect);
        break;
    case rzsession::KeyCommand::ToggleFlag:
        toggleFlagged();
        break;
    }
    return true;
}

// Actions ---------------------------------------------------------------------------------

void RZMobileSlideshowViewController::exitSlideshow()
{
    dismissViewController(true);
}

void RZMobileSlideshowViewController::showHelpOverlay()
{
    pausePlayState();
    m_slideshowView->showHelp();
}

void RZMobileSlideshowViewController::toggleFlagged()
{
    RZNote *note = m_cardOnScreen.note();
    if (!note)
        return;
    // The new state is written to the note first and the button is then set from it. A click has
    // already flipped the checkable button, while the keyboard has not, and reading the note makes
    // both end alike.
    note->setIsFlagged(!note->isFlagged());
    updateFlagButton();
}

void RZMobileSlideshowViewController::changeCommittedGrade()
{
    auto sheet = ui::AlertController::alertControllerWithTitle({}, {}, ui::AlertController::Style::ActionSheet);
    sheet->addAction({ QStringLiteral("Change Grade for Schedule"), ui::AlertAction::Style::Default, [this] {
                          // The controller may stand at another slide set than the one shown, so
                          // it has to be brought to the card first. If that fails, no grade is
                          // changed.
                          if (m_cardOnScreen.bringControllerToCard())
                              m_slideController->toggleCommittedGradeOfCurrentSlideSet();
                          updateGradeLight();
                      } });
    sheet->addAction({ QStringLiteral("Cancel"), ui::AlertAction::Style::Cancel, {} });
    // On a tablet the sheet is anchored to the grade button, whose rectangle is mapped into the
    // screen's view. Elsewhere the empty rectangle means no anchor.
    const QRect anchor = ui::Device::userInterfaceIdiom() == ui::Device::Idiom::Pad
        ? QRect(m_gradeButton->mapTo(view(), QPoint()), m_gradeButton->size())
        : QRect();
    ui::Presenter::shared().presentAlert(sheet, view(), anchor);
}

// Grading ----------------------------------------------------------------------------------

void RZMobileSlideshowViewController::grade(bool correct)
{
    // The results page has no card to grade: nothing is graded, and no mark flashes over it.
    if (!m_cardOnScreen.card())
        return;
    const Overlay which = correct ? Overlay::Correct : Overlay::Incorrect;
    // This is a reference to one of two flags, so the correct and the incorrect mark are timed
    // apart. The flag is set only once a grade is really given, further down.
    bool &animating = correct ? m_animatingCorrectOverlay : m_animatingIncorrectOverlay;
    // The mark flashes before it is known whether the grade counts, so a repeated card answers the
    // key too. While an earlier flight of the same mark is running, it is not flashed again.
    if (!animating)
        flashOverlay(which);
    if (!m_cardOnScreen.bringControllerToCard())
        return;
    // Repeats are shown, not graded again.
    if (!m_slideController->canGradeCurrentSlideSet())
        return;
    if (correct)
        m_slideController->gradeCurrentSlideSetCorrectAndForceAdvance(false);
    else
        m_slideController->gradeCurrentSlideSetIncorrectAndForceAdvance(false);
    // A second grade of the same kind during the flight has been passed to the controller above,
    // but relies on the callback already waiting to refresh the light.
    if (animating)
        return;
    animating = true;
    // The light changes when the mark's flight ends, 0.7 + 0.3 = 1 second after the grade. An
    // incorrect grade also renews the position label, whose total is read from the controller's
    // current slide sets.
    m_timers.afterDelay(this, kGradeOverlayFlightDelay + kGradeOverlayFlightDuration, [this, correct] {
        (correct ? m_animatingCorrectOverlay : m_animatingIncorrectOverlay) = false;
        updateGradeLight();
        if (!correct)
            updateCount();
    });
}

QLabel *RZMobileSlideshowViewController::overlay(Overlay which) const
{
    switch (which) {
    case Overlay::Correct:
        return m_correctOverlay;
    case Overlay::Incorrect:
        return m_incorrectOverlay;
    case Overlay::Audio:
        return m_audioOverlay;
    }
    return nullptr;
}

void RZMobileSlideshowViewController::flashOverlay(Overlay which)
{
    overlay(which)->show();
    hideOverlayLater(which);
}

void RZMobileSlideshowViewController::hideOverlayLater(Overlay which)
{
    // The three phases add up to 0.2 + 0.3 + 0.5 = 1 second. The label is looked up again when the
    // time comes, because the view may have been destroyed by then.
    m_timers.afterDelay(this, kOverlayShowDuration + kOverlayHideDelay + kOverlayHideDuration, [this, which] {
        if (QLabel *label = overlay(which))
            label->hide();
    });
}

bool RZMobileSlideshowViewController::correctOverlayIsVisible() const
{
    // isHidden() tells whether the label itself was hidden. isVisible() would also be false
    // whenever a parent is not on screen.
    return m_correctOverlay && !m_correctOverlay->isHidden();
}

bool RZMobileSlideshowViewController::incorrectOverlayIsVisible() const
{
    return m_incorrectOverlay && !m_incorrectOverlay->isHidden();
}

void RZMobileSlideshowViewController::updateGradeLight()
{
    // The results page has no card and counts as ungraded. Any grade other than 1 or 2 is shown as
    // 0 too, so a slide set with grade 3 would leave the light dark.
    const RZSlideSet *slideSet = m_cardOnScreen.card() ? m_cardOnScreen.slideSet() : nullptr;
    const int grade = slideSet ? slideSet->grade() : 0;
    m_gradeLightGrade = grade == 1 || grade == 2 ? grade : 0;
    if (!m_gradeButton)
        return;
    m_gradeButton->setText(m_gradeLightGrade == 1 ? QStringLiteral("✓")
            : m_gradeLightGrade == 2              ? QStringLiteral("✗")
                                                  : QString());
    // An ungraded card shows no box at all.
    m_gradeButton->setVisible(m_gradeLightGrade != 0);
}

// Play state -------------------------------------------------------------------------------

void RZMobileSlideshowViewController::pausePlayState()
{
    // Remembers whether play was running, so that restorePlayState resumes only what was stopped
    // here. A second pause in a row finds play already stopped and records false, which means a
    // later restore does not resume.
    m_togglePlayStateAfterPresentingContent = m_slideController->isPlaying();
    if (m_togglePlayStateAfterPresentingContent)
        m_slideController->togglePlayState();
    updateIdleTimer();
}

void RZMobileSlideshowViewController::restorePlayState()
{
    // The flag is not cleared here, so one pause should be matched by one restore; a second
    // restore would toggle play again.
    if (m_togglePlayStateAfterPresentingContent)
        m_slideController->togglePlayState();
    updateIdleTimer();
}

void RZMobileSlideshowViewController::updateIdleTimer()
{
    // Keeps the device awake while cards advance by themselves, and lets it sleep normally once
    // play stops. It must be called after the play state has changed.
    ui::Platform::shared().setIdleTimerDisabled(m_slideController->isPlaying());
}

// Controls ---------------------------------------------------------------------------------

QList<QWidget *> RZMobileSlideshowViewController::controls() const
{
    // A quiz shows the choice buttons where other sessions show the position label, so just one of
    // the two is in the list. The widgets must have been loaded, as setControlShown does not
    // accept null.
    const bool quiz = m_slideshow && m_slideshow->multipleChoiceQuiz();
    return { m_exitButton, m_gradeButton, m_helpButton, m_flagButton,
        quiz ? m_multipleChoiceButtonView.data() : static_cast<QWidget *>(m_countLabel) };
}

void RZMobileSlideshowViewController::fitMinimumHeightToContent()
{
    // Wrapped lines make what the content needs depend on its width; its layout answers that
    // only as a minimum for a width, which no window takes by itself. As the content's own
    // minimum it is the window's, and past the screen the content scrolls.
    const QLayout *layout = m_content->layout();
    const int forWidth = layout->totalMinimumHeightForWidth(m_content->width());
    // The layout answers -1 when its height does not depend on the width. That becomes 0, which
    // sets no minimum of its own.
    const int needed = forWidth >= 0 ? forWidth : 0;
    if (needed != m_content->minimumHeight())
        m_content->setMinimumHeight(needed);
}

// Hidden controls keep their place, so that the pages do not move when they come back.
void RZMobileSlideshowViewController::setControlShown(QWidget *control, bool shown)
{
    auto *effect = qobject_cast<QGraphicsOpacityEffect *>(control->graphicsEffect());
    // The effect is made the first time a control is shown or hidden and reused later; the widget
    // owns it. An invisible control still has its area, so it is also made to let mouse events
    // through.
    if (!effect) {
        effect = new QGraphicsOpacityEffect(control);
        control->setGraphicsEffect(effect);
    }
    effect->setOpacity(shown ? 1 : 0);
    control->setAttribute(Qt::WA_TransparentForMouseEvents, !shown);
}

void RZMobileSlideshowViewController::hideControls()
{
    for (QWidget *control : controls())
        setControlShown(control, false);
    m_controlsShown = false;
}

void RZMobileSlideshowViewController::showControls()
{
    for (QWidget *control : controls())
        setControlShown(control, true);
    m_controlsShown = true;
}

void RZMobileSlideshowViewController::hideAllControlsExceptCloseButton()
{
    hideControls();
    // m_controlsShown stays false although the close button is visible, so letter keys do not
    // press choice buttons during this time.
    setControlShown(m_exitButton, true);
}

void RZMobileSlideshowViewController::updateCount()
{
    // The results page has no place among the notes; the label is hidden there.
    if (!m_countLabel || m_cardOnScreen.page() < 0)
        return;
    const RZNote *note = m_cardOnScreen.note();
    // The note's case may be missing or deleted, so it is checked before its title is read. The
    // label then has an empty title and still shows the position.
    RZManualCase *stack = note ? note->manualCase() : nullptr;
    m_countLabel->setText(rzsession::positionText(rz::isLive(stack) ? stack->title() : QString(), m_cardOnScreen.page(),
        m_slideController->slideSetOccurrences().size()));
}

QString RZMobileSlideshowViewController::countLabelText() const
{
    return m_countLabel ? m_countLabel->text() : QString();
}

bool RZMobileSlideshowViewController::countLabelIsVisible() const
{
    return m_countLabel && !m_countLabel->isHidden();
}

void RZMobileSlideshowViewController::updateFlagButton()
{
    const RZNote *note = m_cardOnScreen.note();
    m_flagButton->setChecked(note && note->isFlagged());
}

bool RZMobileSlideshowViewController::flagButtonIsSelected() const
{
    return m_flagButton && m_flagButton->isChecked();
}

// Background photos ------------------------------------------------------------------------

void RZMobileSlideshowViewController::updateBackgroundImage()
{
    if (!m_backgroundImagesMade) {
        // Set before loading, and kept even if no photo is found, so that the timer does not read
        // the files again at each tick. stopBackgroundImages clears it for the next showing.
        m_backgroundImagesMade = true;
        m_backgroundImages.clear();
        for (const QString &path : rzsession::backgroundPhotoPaths(m_slideController->slideSetOccurrences())) {
            const QImage image(path);
            // A file that is missing or cannot be decoded gives a null image and is left out, so
            // only usable photos count towards the minimum below.
            if (!image.isNull())
                m_backgroundImages.append(image);
        }
        // With too few photos from the session, those found are dropped and the bundled ones take
        // their place; the two sources are not mixed.
        if (m_backgroundImages.size() < rzsession::kMinimumBackgroundPhotos) {
            m_backgroundImages.clear();
            for (const QString &name : rzsession::bundleBackgroundPhotoNames()) {
                const QImage image(ns::Bundle::main().pathForResource(name, {}, QStringLiteral("Backgrounds")));
                if (!image.isNull())
                    m_backgroundImages.append(image);
            }
        }
        m_backgroundImageIndex = 0;
    }
    if (!m_backgroundImages.isEmpty()) {
        // The index moves on before the photo is shown, wrapping at the end. With three photos the
        // order is 1, 2, 0; with one it stays at 0. An empty list is excluded above, since the
        // remainder by zero would be undefined.
        m_backgroundImageIndex = (m_backgroundImageIndex + 1) % m_backgroundImages.size();
        m_backgroundImageView->setPixmap(QPixmap::fromImage(m_backgroundImages.at(m_backgroundImageIndex)));
    }
}

void RZMobileSlideshowViewController::stopBackgroundImages()
{
    // The timer goes first, so that no tick can load the photos again after they are released.
    m_backgroundTimer.reset();
    m_backgroundImages.clear();
    m_backgroundImagesMade = false;
}
