#include "app/RZAppDelegate.h"
#include "app/RZMainWindow.h"
#include "app/RZMainWindowActions.h"
#include "app/RZWalkTestSupport.h"
#include "browse/screens/RZNotesBrowserViewController.h"
#include "model/RZManualCase.h"
#include "model/RZNote.h"
#include "model/RZNoteFacet.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/PopoverController.h"
#include "platform/ui/Presenter.h"
#include "platform/ui/ProgramOnScreen.h"
#include "platform/ui/ScrollingContent.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/TableView.h"
#include "store/cases/RZCasesController.h"
#include "store/cases/RZCasesControllerReceiver.h"
#include "study/screens/ChoiceButtonTestSupport.h"
#include "study/screens/RZMobileSlideshowViewController.h"
#include "study/screens/RZSlideshowStatisticsViewController.h"
#include "study/screens/RZSlideshowView.h"

#include <QApplication>
#include <QDialog>
#include <QMenu>
#include <QScreen>
#include <QScrollBar>
#include <QToolButton>
#include <gtest/gtest.h>

namespace
{

// Set in the program the test below starts once for each screen size: that screen's width and
// height.
const char kScreenVariable[] = "TAVLORA_TEST_SCREEN_SIZE";

QString describe(const QRect &rect)
{
    return QStringLiteral("%1,%2 %3x%4").arg(rect.x()).arg(rect.y()).arg(rect.width()).arg(rect.height());
}

// What of the windows on screen lies outside the available area of the screen they are on.
QStringList windowsOutsideTheScreen(const QString &what)
{
    QStringList outside;
    for (const QWidget *window : QApplication::topLevelWidgets()) {
        // The pages a session draws in its scene are windows no one sees.
        if (!window->isVisible() || window->testAttribute(Qt::WA_DontShowOnScreen) || window->graphicsProxyWidget())
            continue;
        const QRect frame = window->frameGeometry();
        if (window->screen()->availableGeometry().contains(frame))
            continue;
        outside.append(
            QStringLiteral("%1: %2 \"%3\" at %4")
                .arg(what, QLatin1String(window->metaObject()->className()),
                    window->objectName().isEmpty() ? window->windowTitle() : window->objectName(), describe(frame)));
    }
    return outside;
}

// What of the windows on screen is too narrow for its content, which then scrolls sideways:
// content that needs more height than the screen has scrolls up and down, never sideways.
QStringList windowsScrollingSideways(const QString &what)
{
    QStringList scrolling;
    for (const QWidget *window : QApplication::topLevelWidgets()) {
        if (!window->isVisible())
            continue;
        for (const ui::ScrollingContent *content : window->findChildren<ui::ScrollingContent *>()) {
            if (content->isVisible() && content->horizontalScrollBar()->maximum() > 0)
                scrolling.append(QStringLiteral("%1: %2 wide, %3 more inside")
                                     .arg(what)
                                     .arg(window->width())
                                     .arg(content->horizontalScrollBar()->maximum()));
        }
    }
    return scrolling;
}

// A presented screen by its title, or where it has none (a note), by its class.
QString screenName(ui::ViewController *presented)
{
    const ui::ViewController *screen = ui::topOf(presented);
    return screen->title().isEmpty() ? QLatin1String(screen->metaObject()->className()) : screen->title();
}

// What of the sheets and popovers on screen does not lie, with the frame the window manager
// draws around it, within the area inside the frame of the window they come from: one over the
// window's title bar or past its bottom edge stands over whatever lies beside the window. A
// sheet that covers the window does so exactly.
QStringList sheetsOutsideTheWindow(const QString &what, const QWidget *mainWindow)
{
    const QRect inside = mainWindow->geometry();
    QStringList outside;
    QList<std::pair<QString, const QWidget *>> shown;
    for (ui::ViewController *modal : ui::Presenter::shared().modals()) {
        const QString name = screenName(modal);
        if (modal->modalPresentationStyle() == ui::ViewController::ModalPresentationStyle::FullScreen) {
            if (modal->view()->geometry() != inside)
                outside.append(QStringLiteral("%1: \"%2\" covers %3 of a window at %4")
                                   .arg(what, name, describe(modal->view()->geometry()), describe(inside)));
            continue;
        }
        shown.append({ name, modal->view() });
    }
    for (const ui::PopoverController *popover : ui::Presenter::shared().popovers()) {
        if (popover->isPopoverVisible())
            shown.append({ screenName(popover->contentViewController()) + QStringLiteral(" in a popover"),
                popover->contentViewController()->view()->window() });
    }
    for (const auto &[name, window] : shown) {
        if (!inside.contains(window->frameGeometry()))
            outside.append(QStringLiteral("%1: \"%2\" at %3, outside the window's %4")
                               .arg(what, name, describe(window->frameGeometry()), describe(inside)));
    }
    return outside;
}

// The program, started on a library of one stack of a few notes in the window it opens at on
// this screen, and everything it opens in turn, each checked against the screen and closed.
class ScreenTour
{
public:
    explicit ScreenTour(ui::Device::Idiom idiom)
        : m_idiom(idiom)
    {
    }

    void SetUp()
    {
        walk::registerScreens(walk::FirstLaunch::Dismissed);
        RZBackupManager::setSharedDocumentsDirectory(m_files.folder.path());
        ASSERT_TRUE(m_files.make());
        ASSERT_EQ(m_files.load(), 1);
        RZManualCase *stack = walk::addUserStack(m_files, QStringLiteral("Capitals"));
        for (const QString &pair : { "France|Paris", "Peru|Lima", "Kenya|Nairobi" }) {
            auto *note = m_files.context()->insertNewObject<RZNote>(QStringLiteral("RZNote"));
            for (const QString &side : pair.split('|'))
                note->addNoteFacet()->setAllTextWithPlainText(side);
            note->setOrderPriority(float(stack->notes().size() + 1));
            note->setManualCase(stack);
            note->updateFacetPermutations();
        }
        // Notes of a quiz: the question, the right answer and wrong ones, which start alike.
        for (const QStringList &facets :
            { QStringList { "gehen", "to walk", "to eat", "to sleep", "to run", "to drink" },
                QStringList { "essen", "to eat", "to walk", "to drink", "to sleep", "to run" } }) {
            auto *note = m_files.context()->insertNewObject<RZNote>(QStringLiteral("RZNote"));
            note->setAppearsInSlideshows(true);
            for (const QString &text : facets) {
                RZNoteFacet *facet = note->addNoteFacet();
                facet->setAllTextWithPlainText(text);
                facet->setAppearsInSlideshows(true);
                facet->setIsFactual(note->numberOfFacets() <= 2);
                facet->setCanBePrompt(note->numberOfFacets() <= 2);
            }
            note->setOrderPriority(float(stack->notes().size() + 1));
            note->setManualCase(stack);
            note->updateFacetPermutations();
        }
        m_files.library->saveAndWait();
        m_files.library.reset();
        ASSERT_TRUE(walk::launchReady(m_app, m_files.root(), m_clock, 0, walk::WindowSize::AsOpened));
    }
    void TearDown() { walk::quit(m_app, m_clock); }

    QStringList outside;

    void check(const QString &what)
    {
        walk::advance(m_clock, 1);
        outside.append(windowsOutsideTheScreen(what));
        outside.append(windowsScrollingSideways(what));
        outside.append(sheetsOutsideTheWindow(what, m_app->window()));
    }

    // The stack, chosen in the library as a user does first.
    void chooseTheStack()
    {
        ui::TableView *cases = nullptr;
        ASSERT_TRUE(walk::pump(m_clock, [&] {
            cases = walk::shown<ui::TableView>(m_app->window(), QStringLiteral("casesTable"));
            return cases != nullptr;
        }));
        ASSERT_TRUE(walk::clickRow(cases, QStringLiteral("Capitals")));
        walk::advance(m_clock, 1);
    }

    // The stack's first note, opened from the list as a user opens one to read it: from its
    // card on the pad, from its row on the phone.
    void openANote()
    {
        if (m_idiom == ui::Device::Idiom::Pad) {
            ASSERT_TRUE(walk::browserLoaded(*m_app, m_clock));
            RZNoteCollectionView *cards = m_app->notesBrowserViewController()->noteCollectionView();
            walk::clickCards(cards, m_clock, walk::onNote(cards, 0, 0));
        } else {
            ASSERT_TRUE(walk::notesLoaded(*m_app, m_clock));
            auto *notes = walk::shown<ui::TableView>(m_app->window(), QStringLiteral("notesTable"));
            ASSERT_TRUE(notes);
            ASSERT_TRUE(walk::clickRow(notes, walk::rows(notes).value(0)));
        }
        ASSERT_TRUE(walk::pump(m_clock, [] { return !ui::Presenter::shared().modals().isEmpty(); }));
        check(QStringLiteral("a note opened from the list"));
        closeEverything();
    }

    // Every button of the window, pressed in turn, and what it opens; but the one that goes
    // back from the stack.
    void pressEveryButton()
    {
        const auto nameOf = [](const QAbstractButton *button) {
            return button->objectName().isEmpty() ? button->text() : button->objectName();
        };
        const auto visibleButtons = [this] {
            QList<QAbstractButton *> buttons;
            for (QAbstractButton *button : m_app->window()->findChildren<QAbstractButton *>()) {
                if (button->isVisible() && button->isEnabled() && button->objectName() != QStringLiteral("backButton"))
                    buttons.append(button);
            }
            return buttons;
        };
        QStringList names;
        for (const QAbstractButton *button : visibleButtons()) {
            if (!names.contains(nameOf(button)))
                names.append(nameOf(button));
        }
        for (const QString &name : names) {
            for (QAbstractButton *button : visibleButtons()) {
                if (nameOf(button) == name) {
                    const QRect pressed(button->mapToGlobal(QPoint()), button->size());
                    button->click();
                    check(name);
                    // A popover leaves the button it hangs from in view.
                    for (const ui::PopoverController *popover : ui::Presenter::shared().popovers()) {
                        const QWidget *frame = popover->contentViewController()->view()->window();
                        if (frame->geometry().intersects(pressed))
                            outside.append(name + QStringLiteral(": its popover covers the button"));
                    }
                    closeEverything();
                    // Edit is pressed again, by its button of the moment: Edit mode hides the
                    // buttons of the turns after it.
                    if (name == QStringLiteral("editButton")) {
                        for (QAbstractButton *done : visibleButtons()) {
                            if (nameOf(done) == name) {
                                done->click();
                                walk::advance(m_clock, 1);
                                break;
                            }
                        }
                    }
                    break;
                }
            }
        }
        // Among them the sheets a user opens most: the study chooser, and the pad's More.
        QStringList most { QStringLiteral("studyButton") };
        if (m_idiom == ui::Device::Idiom::Pad)
            most.append(QStringLiteral("moreButton"));
        for (const QString &name : most)
            EXPECT_TRUE(names.contains(name)) << name.toStdString() << " in " << names.join(' ').toStdString();
    }

    // Every screen the program registers, as a sheet over the window and in a popover hanging
    // from the window's top right corner, where the bar's last button is.
    void openEveryScreen()
    {
        ui::ViewController *host = m_app->casesNavigationController();
        const std::shared_ptr<RZCasesController> shared(m_app->casesController(), [](RZCasesController *) {});
        for (const auto &[storyboard, identifier] : ui::Storyboard::registered()) {
            const QString what = storyboard + QLatin1Char('/') + identifier;
            for (const bool inPopover : { false, true }) {
                const ui::Storyboard board = ui::Storyboard::named(storyboard);
                ui::ViewController *screen = identifier.isEmpty()
                    ? board.instantiateInitialViewController()
                    : board.instantiateViewControllerWithIdentifier(identifier);
                if (!screen)
                    continue;
                if (auto *receiver = dynamic_cast<RZCasesControllerReceiver *>(ui::topOf(screen)))
                    receiver->setCasesController(shared);
                if (inPopover) {
                    ui::PopoverController popover(screen);
                    QWidget *window = m_app->window();
                    popover.presentFromRect(QRect(window->width() - 60, 0, 60, 30), window);
                    check(what + QStringLiteral(" in a popover"));
                    popover.dismiss();
                } else {
                    screen->setParent(host);
                    host->presentViewController(screen, false);
                    check(what);
                    closeEverything();
                    screen->deleteLater();
                }
                closeEverything();
            }
        }
    }

    // A quiz of the stack: on each card every choice shows its whole answer, however narrow the
    // window.
    void answerAQuiz()
    {
        RZMobileSlideshowViewController *session = study(QStringLiteral("Multiple Choice Quiz"));
        ASSERT_TRUE(session);
        const qsizetype cards = session->slideController()->slideSetOccurrences().size();
        for (qsizetype card = 0; card < cards; ++card) {
            session->slideshowView()->goToPage(card);
            check(QStringLiteral("the quiz"));
            for (const QPushButton *choice : session->multipleChoiceButtons()) {
                const QString cut = choice->isEnabled() ? howTheChoiceTitleIsCut(choice) : QString();
                if (!cut.isEmpty())
                    outside.append(QStringLiteral("the quiz's choice \"%1\": %2").arg(choice->text(), cut));
            }
        }
        session->exitSlideshow();
        walk::advance(m_clock, 1);
    }

    // The file dialog of Import File.
    void importAFile()
    {
        m_app->windowActions()->importFileAction()->trigger();
        check(QStringLiteral("Import File"));
        closeEverything();
    }

    // The session of that row of the study chooser, opened by the Study button.
    RZMobileSlideshowViewController *study(const QString &row)
    {
        QAbstractButton *studyButton = nullptr;
        for (QAbstractButton *button : m_app->window()->findChildren<QAbstractButton *>()) {
            const auto *tool = qobject_cast<QToolButton *>(button);
            const QString name
                = tool && tool->defaultAction() ? tool->defaultAction()->objectName() : button->objectName();
            if (button->isVisible() && name == QStringLiteral("studyButton"))
                studyButton = button;
        }
        if (!studyButton)
            return nullptr;
        studyButton->click();
        return walk::chooseStudy(*m_app, m_clock, row);
    }

    // A session of the stack, its cards and its results.
    void studyTheStack()
    {
        RZMobileSlideshowViewController *session = study(QStringLiteral("All Notes in Chosen Stacks"));
        ASSERT_TRUE(session);
        check(QStringLiteral("the session"));
        EXPECT_EQ(session->view()->geometry(), m_app->window()->geometry());
        // Made smaller and larger again, it leaves nothing of the window under it in view.
        const QRect covering = session->view()->geometry();
        for (const QRect &geometry : { covering.adjusted(0, 0, -100, -80), covering }) {
            session->view()->setGeometry(geometry);
            walk::advance(m_clock, 1);
            EXPECT_EQ(m_app->window()->geometry(), session->view()->geometry());
        }
        session->slideshowView()->goToPage(session->slideController()->slideSetOccurrences().size());
        check(QStringLiteral("the session's results"));
        const QWidget *results = session->statisticsViewController()->view();
        const QSize room = session->slideshowView()->viewport()->size();
        EXPECT_LE(results->width(), room.width());
        EXPECT_LE(results->height(), room.height());
        session->exitSlideshow();
        walk::advance(m_clock, 1);
    }

    RZAppDelegate &app() { return *m_app; }

private:
    void closeEverything()
    {
        while (ui::Presenter::shared().cancelTopAlert()) { }
        for (ui::PopoverController *popover : ui::Presenter::shared().popovers())
            popover->dismiss();
        for (QWidget *window : QApplication::topLevelWidgets()) {
            if (!window->isVisible())
                continue;
            if (auto *menu = qobject_cast<QMenu *>(window))
                menu->close();
            else if (auto *dialog = qobject_cast<QDialog *>(window))
                dialog->reject();
        }
        QList<ui::ViewController *> modals = ui::Presenter::shared().modals();
        while (!modals.isEmpty()) {
            modals.takeLast()->dismissViewController(false);
            modals = ui::Presenter::shared().modals();
        }
        walk::advance(m_clock, 1);
    }

    ui::Device::Idiom m_idiom;
    const MainWindowScope m_mainWindow;
    const ui::IdiomScope m_idiomScope { m_idiom };
    LibraryFixture m_files;
    ns::SteppedTimerSource m_clock;
    const ns::CurrentTimerSource m_currentClock { m_clock };
    std::unique_ptr<RZAppDelegate> m_app;
};

} // namespace

// Runs only in the program the test below starts, on a screen of the size it is given.
TEST(WindowsFitTheScreen, EveryWindowOfTheProgramOnThisScreen)
{
    const QString size = qEnvironmentVariable(kScreenVariable);
    if (size.isEmpty())
        GTEST_SKIP() << "started by WindowsFitTheScreen.EverySheetPopoverAndWindowAtEachScreenSize";
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    ASSERT_EQ(ui::screenName(screen.size()), size);
    for (const ui::Device::Idiom idiom : { ui::Device::Idiom::Pad, ui::Device::Idiom::Phone }) {
        const QString name = idiom == ui::Device::Idiom::Pad ? QStringLiteral("pad") : QStringLiteral("phone");
        SCOPED_TRACE(name.toStdString());
        ScreenTour tour(idiom);
        tour.SetUp();
        if (!HasFatalFailure()) {
            tour.check(name + QStringLiteral(" window"));
            tour.chooseTheStack();
            tour.openANote();
            tour.pressEveryButton();
            tour.studyTheStack();
            tour.answerAQuiz();
            tour.importAFile();
            tour.openEveryScreen();
        }
        tour.TearDown();
        EXPECT_TRUE(tour.outside.isEmpty()) << tour.outside.join(QLatin1Char('\n')).toStdString();
    }
}

// Every sheet, popover and window the program opens lies within the screen's available area,
// and every sheet and popover inside the main window, on the smallest screen a user has and
// larger ones, in both idioms; content taller than that scrolls inside. The screen of each size is the one the program
// is started on.
TEST(WindowsFitTheScreen, EverySheetPopoverAndWindowAtEachScreenSize)
{
    for (const QSize &size : { QSize(1024, 600), QSize(1280, 720), QSize(1366, 768), QSize(1600, 1000) }) {
        SCOPED_TRACE(ui::screenName(size).toStdString());
        ui::expectTestPassesOnScreen(
            size, QStringLiteral("WindowsFitTheScreen.EveryWindowOfTheProgramOnThisScreen"), kScreenVariable);
    }
}
