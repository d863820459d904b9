/*
 * Drives the slideshow chooser through its table, as a user would, and checks which rows are
 * enabled, what each row starts and how the screen closes. The tests build a StudyScreensFixture,
 * add stacks and notes where they matter, open the chooser on some cases and then tap rows by
 * index path. Work that the chooser puts off runs when the fixture's driver is stepped, so checks
 * before a step see the pending state and checks after it see the result. The progress overlay is
 * observed through the static members of CountedOverlay, and alerts through the shared Presenter.
 * Tests that depend on the idiom set an IdiomScope before they create the fixture.
 */
#include "study/screens/RZSlideshowChooserViewController.h"

#include "platform/ui/PaintRecorder.h"
#include "study/screens/RZSlideshowCustomSettingsViewController.h"
#include "study/screens/StudyScreensTestSupport.h"

#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>
#include <algorithm>
#include <functional>
#include <gtest/gtest.h>

namespace
{

// Counts completed setups. Tests set it as the chooser's delegate to tell a session that is handed
// over, which raises the count, from a refused tap, an empty session or a closed window, which
// must leave it at zero.
struct RecordingChooserDelegate : RZSlideshowChooserViewControllerDelegate {
    int completions = 0;
    void slideshowChooserViewControllerDidCompleteSetup(RZSlideshowChooserViewController *) override { ++completions; }
};

// The rows, section by section, as "1" enabled and "0" greyed out.
QString enabling(RZSlideshowChooserViewController *chooser)
{
    // One string is collected per section and the strings are joined with spaces, so position
    // gives the index path: in "0 10 1011 11 1" the third group is section 2, and its second
    // digit, 0, is row 1 of that section.
    QStringList sections;
    for (int section = 0; section < chooser->tableView()->numberOfSections(); ++section) {
        QString rows;
        for (int row = 0; row < chooser->tableView()->numberOfRows(section); ++row) {
            const ui::TableViewCell cell = chooser->tableView()->cell(ns::IndexPath { section, row });
            // The cell's look and the chooser's own answer must agree for each row. A mismatch is
            // reported here, and the string is still built from the cell.
            EXPECT_EQ(cell.selectable, chooser->rowIsEnabledAtIndexPath(ns::IndexPath { section, row }));
            rows.append(cell.selectable ? QLatin1Char('1') : QLatin1Char('0'));
        }
        sections.append(rows);
    }
    return sections.join(QLatin1Char(' '));
}

} // namespace

// Each case gets a fresh fixture with two stacks, Chosen and Other, and opens the chooser on
// Chosen only. The flags vary what is due, selected or left over, and the whole table is compared
// as one string, so a row that changes by accident fails too.
TEST(RZSlideshowChooserViewController, RowsAreEnabledOnlyWhenTheirSessionWouldHoldNotes)
{
    const struct {
        const char *name;
        bool dueInChosenStack;
        bool dueElsewhere;
        // With this set, the chosen stack gets no note at all, so dueInChosenStack has no effect.
        // Other still holds its note, which is why "due in all notes" can be enabled while the
        // rows for the chosen stack are grey.
        bool emptyChosenStack;
        bool selectNote;
        // False builds a session that nobody has answered, which enables the continue row. True
        // leaves the store without a session, which counts as complete.
        bool completedSession;
        const char *expected;
    } cases[] = {
        { "nothing due, a stack with notes", false, false, false, false, true, "0 00 1011 11 1" },
        { "due only outside the chosen stack", false, true, false, false, true, "0 10 1011 11 1" },
        { "due in the chosen stack, a note selected", true, false, false, true, true, "0 11 1111 11 1" },
        { "an empty chosen stack", false, true, true, false, true, "0 10 0000 00 1" },
        { "a session not yet complete", false, false, false, false, false, "1 00 1011 11 1" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        StudyScreensFixture fixture;
        RZManualCase *chosen = fixture.stack(QStringLiteral("Chosen"));
        RZManualCase *other = fixture.stack(QStringLiteral("Other"));
        if (!c.emptyChosenStack) {
            RZNote *note = fixture.note(chosen, { QStringLiteral("front"), QStringLiteral("back") });
            if (c.dueInChosenStack)
                BrowseFixture::makeDue(note);
        }
        RZNote *elsewhere = fixture.note(other, { QStringLiteral("x"), QStringLiteral("y") });
        if (c.dueElsewhere)
            BrowseFixture::makeDue(elsewhere);
        // The leftover session comes from the other stack, so only the first digit should differ
        // from the case with nothing due: "1 00 1011 11 1" against "0 00 1011 11 1".
        if (!c.completedSession)
            fixture.buildSession({ other });
        ASSERT_TRUE(fixture.save());
        RZSlideshowChooserViewController *chooser = fixture.openChooser({ chosen });
        ASSERT_NE(chooser, nullptr);
        if (c.selectNote) {
            fixture.controller->setSelectionIndexPaths({ path(0, 0) });
            // The note is selected after the chooser has opened, so the chooser is made to
            // disappear and appear again before its rows are read. The expected string then has 1
            // for row 1 of section 2, which is 0 in the cases without a selected note.
            chooser->beginAppearanceTransition(false);
            chooser->endAppearanceTransition();
            chooser->beginAppearanceTransition(true);
            chooser->endAppearanceTransition();
        }
        EXPECT_EQ(enabling(chooser), QString::fromLatin1(c.expected));
    }
}

// Covers both sides of the continue row. While it is grey, a tap must have no effect; once an
// unfinished session is stored, a tap must go straight to the delegate.
TEST(RZSlideshowChooserViewController, AGreyRowCannotBeTappedAndTheContinueRowHandsOverTheStoredSession)
{
    StudyScreensFixture fixture;
    RZManualCase *stack = fixture.stack(QStringLiteral("Stack"));
    fixture.note(stack, { QStringLiteral("front"), QStringLiteral("back") });
    RZSlideshowChooserViewController *chooser = fixture.openChooser({ stack });
    // The greyed continue row rests on this state: a store in which no session was built reports
    // itself as complete.
    ASSERT_EQ(fixture.slideshow()->completionState(), RZSlideshowCompletionStateComplete);
    RecordingChooserDelegate delegate;
    chooser->setDelegate(&delegate);

    chooser->tapRow(ns::IndexPath { 0, 0 });
    chooser->tapRow(ns::IndexPath { 1, 0 });
    // Stepping before the checks gives a wrongly started preparation or a delayed alert time to
    // show up. Without it, the checks could pass merely because the work was still waiting.
    fixture.driver->step(1);
    EXPECT_EQ(delegate.completions, 0);
    EXPECT_EQ(CountedOverlay::shown, 0);
    EXPECT_TRUE(ui::Presenter::shared().alerts().isEmpty());

    fixture.buildSession({ stack });
    // The session was built behind the chooser's back, so the chooser has to reappear before row 0
    // of section 0 can be tapped with effect.
    chooser->beginAppearanceTransition(false);
    chooser->endAppearanceTransition();
    chooser->beginAppearanceTransition(true);
    chooser->endAppearanceTransition();
    chooser->tapRow(ns::IndexPath { 0, 0 });
    EXPECT_EQ(delegate.completions, 1);
    // The row must not stay highlighted after the hand-over, or it would still look chosen if the
    // list were seen again.
    EXPECT_TRUE(chooser->tableView()->indexPathsForSelectedRows().isEmpty());
}

// First checks the static mapping from index path to session kind, which needs no fixture, and
// then the list of cases that a session is drawn from.
TEST(RZSlideshowChooserViewController, EachRowStartsItsKindFromTheChosenCasesAndTheirDescendants)
{
    const struct {
        ns::IndexPath row;
        // Empty for rows that start no standard session: continue in section 0 and custom in
        // section 4. The last entry, row 2 of section 3, lies past the end of its section and must
        // give no kind either.
        std::optional<int> kind;
    } kinds[] = {
        { { 0, 0 }, std::nullopt },
        { { 1, 0 }, RZStandardSlideshowKindAllDueNotes },
        { { 1, 1 }, RZStandardSlideshowKindDueInSelectedCases },
        { { 2, 0 }, RZStandardSlideshowKindSelectedCases },
        { { 2, 1 }, RZStandardSlideshowKindSelectedNotes },
        { { 2, 2 }, RZStandardSlideshowKindSelectedCasesWithSecondPrompt },
        { { 2, 3 }, RZStandardSlideshowKindWronglyAnsweredInSelectedCases },
        { { 3, 0 }, RZStandardSlideshowKindMultipleChoice },
        { { 3, 1 }, RZStandardSlideshowKindMultipleChoiceSharedChoices },
        { { 4, 0 }, std::nullopt },
        { { 3, 2 }, std::nullopt },
    };
    for (const auto &k : kinds) {
        // Section and row are packed into one number for the failure message, so 23 means section
        // 2, row 3.
        SCOPED_TRACE(k.row.section() * 10 + k.row.row());
        EXPECT_EQ(RZSlideshowChooserViewController::kindAtIndexPath(k.row), k.kind);
    }

    StudyScreensFixture fixture;
    RZCollectionCase *languages = fixture.group(QStringLiteral("Languages"));
    RZManualCase *french = fixture.stack(QStringLiteral("French"), languages);
    RZManualCase *german = fixture.stack(QStringLiteral("German"), languages);
    RZSlideshowChooserViewController *chooser = fixture.openChooser({ languages, german });
    // Each chosen case is followed by its descendants, in order and without removing duplicates.
    // Languages gives Languages, French and German; German, chosen as well, then adds itself a
    // second time.
    EXPECT_EQ(BrowseFixture::titles(chooser->casesForSession()),
        (QStringList { QStringLiteral("Languages"), QStringLiteral("French"), QStringLiteral("German"),
            QStringLiteral("German") }));
    Q_UNUSED(french);
}

// The row for selected notes stays in the table on both idioms, and on the phone it gets a height
// of 0. Index paths therefore mean the same on both, and kindAtIndexPath needs no idiom.
TEST(RZSlideshowChooserViewController, ThePhoneHidesTheSelectedNotesRowAndOffersCancel)
{
    for (const ui::Device::Idiom idiom : { ui::Device::Idiom::Pad, ui::Device::Idiom::Phone }) {
        const bool phone = idiom == ui::Device::Idiom::Phone;
        SCOPED_TRACE(phone ? "phone" : "pad");
        // Declared before the fixture, so the idiom is in force while the chooser is created and
        // is put back only after the fixture has been destroyed.
        const ui::IdiomScope scope(idiom);
        StudyScreensFixture fixture;
        RZSlideshowChooserViewController *chooser = fixture.openChooser({});
        ui::TableView *table = chooser->tableView();
        EXPECT_EQ(table->rowHeight(ns::IndexPath { 2, 1 }), phone ? 0 : RZSlideshowChooserViewController::kRowHeight);
        EXPECT_EQ(table->rowHeight(ns::IndexPath { 2, 0 }), RZSlideshowChooserViewController::kRowHeight);
        const QList<QAction *> left = chooser->navigationItem().leftBarButtonItems();
        // Only the phone has a bar button here. The assertion also guards the call to first()
        // below, which needs a list that is not empty.
        ASSERT_EQ(left.size(), phone ? 1 : 0);
        if (phone) {
            left.first()->trigger();
            // Checked without stepping the driver, so Cancel has to dismiss the chooser at once.
            EXPECT_EQ(fixture.rootScreen->presentedViewController(), nullptr);
        }
    }
}

// Follows one successful preparation from the tap to the presented session and looks at the state
// before and after the single step that runs the build.
TEST(RZSlideshowChooserViewController, PickingASessionBuildsItBehindTheOverlayAndPresentsIt)
{
    StudyScreensFixture fixture;
    RZManualCase *stack = fixture.stack(QStringLiteral("Stack"));
    fixture.note(stack, { QStringLiteral("front"), QStringLiteral("back") });
    fixture.note(stack, { QStringLiteral("front 2"), QStringLiteral("back 2") });
    ASSERT_TRUE(fixture.save());
    RZSlideshowChooserViewController *chooser = fixture.openChooser({ stack });

    chooser->tapRow(ns::IndexPath { 2, 0 });
    // The build waits for the next turn, so that the overlay is drawn first.
    EXPECT_EQ(CountedOverlay::shown, 1);
    EXPECT_EQ(CountedOverlay::text, QStringLiteral("Preparing Study Session..."));
    EXPECT_TRUE(fixture.slideshow()->slideSetOccurrences().isEmpty());

    fixture.driver->step(0);
    EXPECT_EQ(CountedOverlay::shown, 0);
    // Two notes in the stack give two occurrences, one for each note. Before the step the list was
    // empty.
    EXPECT_EQ(fixture.slideshow()->slideSetOccurrences().size(), 2);
    EXPECT_EQ(fixture.session.kinds, QList<int> { RZStandardSlideshowKindSelectedCases });
    EXPECT_EQ(fixture.rootScreen->presentedViewController(), &fixture.session.screen);
    EXPECT_TRUE(ui::Presenter::shared().alerts().isEmpty());
}

// Runs the same preparation three times on one chooser: stopped by Cancel, stopped by Escape, and
// left to finish. The first two must leave the stored session as it was and the chooser open,
// which is also what makes the next tap possible.
TEST(RZSlideshowChooserViewController, PreparingShowsProgressAndCancelOrEscapeLeavesTheOldSession)
{
    StudyScreensFixture fixture;
    RZManualCase *stack = fixture.stack(QStringLiteral("Stack"));
    fixture.note(stack, { QStringLiteral("front"), QStringLiteral("back") });
    fixture.note(stack, { QStringLiteral("front 2"), QStringLiteral("back 2") });
    fixture.buildSession({ stack });
    ASSERT_TRUE(fixture.save());
    // The occurrences are kept as pointers, so the later comparison demands the very same objects
    // in the same order, not just an equal number of new ones.
    const QList<RZSlideSetOccurrence *> old = fixture.slideshow()->orderedSlideSetOccurrences();
    ASSERT_EQ(old.size(), 2);
    RZSlideshowChooserViewController *chooser = fixture.openChooser({ stack });

    const std::pair<const char *, std::function<void()>> ways[] = {
        { "Cancel", [] { CountedOverlay::cancel(); } },
        { "Escape", [chooser] { QTest::keyClick(chooser->tableView(), Qt::Key_Escape); } },
    };
    for (const auto &[way, cancel] : ways) {
        SCOPED_TRACE(way);
        chooser->tapRow(ns::IndexPath { 2, 0 });
        // The overlay has to offer its cancel function as soon as the row is tapped, since the
        // first way calls it from inside the step.
        ASSERT_TRUE(CountedOverlay::cancel);
        // Once the notes are read, before anything of the new session replaces the old one.
        CountedOverlay::onProgress = [&] {
            // A report of zero lets the preparation go on; a report above zero cancels it from
            // inside the progress callback, while the build is still running.
            if (CountedOverlay::progress.last() > 0.0f)
                cancel();
        };
        fixture.driver->step(0);
        // The handler captures locals by reference and would also cancel the last run below, so it
        // is removed as soon as the step is over.
        CountedOverlay::onProgress = {};
        // No further report may follow these two once the cancel is in. The same count is expected
        // on each pass, so the list has to start afresh with each preparation.
        EXPECT_EQ(CountedOverlay::progress.size(), 2);
        EXPECT_EQ(CountedOverlay::shown, 0);
        EXPECT_EQ(fixture.slideshow()->orderedSlideSetOccurrences(), old);
        // Counts the slide sets in the whole context: the two of the old session and none left
        // behind by the abandoned build.
        EXPECT_EQ(fixture.context()->countForFetchRequest(ns::FetchRequest(QStringLiteral("RZSlideSet")), nullptr), 2);
        EXPECT_EQ(fixture.rootScreen->presentedViewController(), chooser->navigationController());
        EXPECT_TRUE(ui::Presenter::shared().alerts().isEmpty());
    }

    // Left alone, the preparation hears of every step until the session is built.
    chooser->tapRow(ns::IndexPath { 2, 0 });
    fixture.driver->step(0);
    EXPECT_GE(CountedOverlay::progress.size(), 4);
    // Progress may repeat a value but must not go back.
    EXPECT_TRUE(std::is_sorted(CountedOverlay::progress.cbegin(), CountedOverlay::progress.cend()));
    EXPECT_EQ(fixture.rootScreen->presentedViewController(), &fixture.session.screen);
}

// Row 3 of section 2 asks for wrongly answered notes, of which there are none, so the build ends
// with nothing to show. The alert must come only after its delay, and the delegate must not hear
// of a completed setup.
TEST(RZSlideshowChooserViewController, AnEmptySessionIsReportedAShortWhileAfterTheOverlayCloses)
{
    StudyScreensFixture fixture;
    RZManualCase *stack = fixture.stack(QStringLiteral("Stack"));
    fixture.note(stack, { QStringLiteral("front"), QStringLiteral("back") });
    ASSERT_TRUE(fixture.save());
    RZSlideshowChooserViewController *chooser = fixture.openChooser({ stack });
    RecordingChooserDelegate delegate;
    chooser->setDelegate(&delegate);

    // Nothing in the stack was answered wrong last time.
    chooser->tapRow(ns::IndexPath { 2, 3 });
    fixture.driver->step(0);
    EXPECT_EQ(CountedOverlay::shown, 0);
    // Stops just short of the delay, and the next step adds the missing 0.01. The two checks thus
    // pin the moment from both sides.
    fixture.driver->step(RZSlideshowChooserViewController::kEmptySessionAlertDelay - 0.01);
    EXPECT_TRUE(ui::Presenter::shared().alerts().isEmpty());
    fixture.driver->step(0.01);
    const std::shared_ptr<ui::AlertController> alert = ui::Presenter::shared().topAlert();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->title(), QStringLiteral("No Notes in Study Session"));
    EXPECT_EQ(alert->message(),
        QStringLiteral("The settings you have chosen produce an empty session. Change the settings and try again."));
    EXPECT_EQ(alert->buttonTitles(), QStringList { QStringLiteral("OK") });
    EXPECT_TRUE(ui::Presenter::shared().press(QStringLiteral("OK")));
    EXPECT_EQ(delegate.completions, 0);
    EXPECT_EQ(fixture.slideshow()->completionState(), RZSlideshowCompletionStateComplete);
}

// Both quiz rows are tapped on a stack with a single note, which is too little for either kind.
// The alert shares its title with the plain empty session, but its message has to name what is
// missing.
TEST(RZSlideshowChooserViewController, AQuizThatCannotBeMadeSaysWhatItsNotesLack)
{
    const struct {
        int row;
        // Only a fragment of the message is compared, enough to tell the two explanations apart.
        QString says;
    } quizzes[] = {
        { 0, QStringLiteral("false answer") },
        { 1, QStringLiteral("at least two notes") },
    };
    for (const auto &quiz : quizzes) {
        SCOPED_TRACE(quiz.row);
        StudyScreensFixture fixture;
        // One plain note: no side of it is a false answer, and no other note shares one.
        RZManualCase *stack = fixture.stack(QStringLiteral("Stack"));
        fixture.note(stack, { QStringLiteral("front"), QStringLiteral("back") });
        ASSERT_TRUE(fixture.save());
        RZSlideshowChooserViewController *chooser = fixture.openChooser({ stack });
        chooser->tapRow(ns::IndexPath { 3, quiz.row });
        // The step has to cover the build and the alert's delay together, because the alert is
        // looked up straight afterwards.
        fixture.driver->step(1);
        const std::shared_ptr<ui::AlertController> alert = ui::Presenter::shared().topAlert();
        ASSERT_NE(alert, nullptr);
        EXPECT_EQ(alert->title(), QStringLiteral("No Notes in Study Session"));
        EXPECT_TRUE(alert->message().contains(quiz.says)) << alert->message().toStdString();
    }
}

// Every row shows with nothing to scroll, also on the pad, whose list has the row for selected
// notes besides: a list a little taller than its window had a scroll thumb filling nearly all
// of its track, whose leftover bit of track read as a thumb at the wrong end.
TEST(RZSlideshowChooserViewController, OpensLargeEnoughForEveryRowCentredOverTheWindow)
{
    for (const ui::Device::Idiom idiom : { ui::Device::Idiom::Pad, ui::Device::Idiom::Phone }) {
        SCOPED_TRACE(idiom == ui::Device::Idiom::Phone ? "phone" : "pad");
        const ui::IdiomScope scope(idiom);
        StudyScreensFixture fixture;
        fixture.driver->window()->resize(1000, 800);
        RZSlideshowChooserViewController *chooser = fixture.openChooser({});
        ASSERT_NE(chooser, nullptr);
        // Lets pending layout and placement take effect, since the checks below read real
        // geometry.
        ui::TestDriver::processEvents();
        QWidget *window = chooser->navigationController()->view();
        EXPECT_EQ(window->width(), RZSlideshowChooserViewController::kContentSize.width());
        // The width is fixed, but the height may exceed the content size when the rows need more
        // room.
        EXPECT_GE(window->height(), RZSlideshowChooserViewController::kContentSize.height());
        ui::TableView *table = chooser->tableView();
        EXPECT_EQ(table->verticalScrollBar()->maximum(), 0);
        EXPECT_FALSE(table->verticalScrollBar()->isVisible());
        // In the table's model, sections are the top-level rows and the rows of a section are
        // their children, so the last row is found by asking twice, the second time with the
        // section as parent.
        const QModelIndex lastSection = table->model()->index(table->model()->rowCount() - 1, 0);
        const QModelIndex lastRow = table->model()->index(table->model()->rowCount(lastSection) - 1, 0, lastSection);
        EXPECT_TRUE(table->viewport()->rect().contains(table->visualRect(lastRow)));
        // Frame geometry includes the window decoration, so the two outer frames share a centre,
        // not just the contents.
        EXPECT_EQ(window->frameGeometry().center(), fixture.driver->window()->frameGeometry().center());
    }
}

// Checks that the custom row pushes onto the chooser's own navigation controller and that the
// pushed screen knows the chooser, which it later needs to hand over a session.
TEST(RZSlideshowChooserViewController, TheCustomRowPushesTheSettingsWithTheChooserAndItsCases)
{
    StudyScreensFixture fixture;
    RZSlideshowChooserViewController *chooser = fixture.openChooser({});
    chooser->tapRow(ns::IndexPath { RZSlideshowChooserViewController::kCustomSection, 0 });
    auto *settings
        = qobject_cast<RZSlideshowCustomSettingsViewController *>(chooser->navigationController()->topViewController());
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(settings->chooserViewController(), chooser);
    // The chooser was opened on no case. The settings pick a single root case by default only when
    // there is exactly one, so here they fall back to the case for all notes.
    EXPECT_EQ(settings->selectedCase(), fixture.builtIn(RZSmartCase::RZAllNotesSmartCase));
}

// Runs three ways of closing on two idioms, six passes in all, each with its own fixture. Whatever
// the way, the chooser must be gone and the delegate must not be told of a completed setup.
TEST(RZSlideshowChooserViewController, EscapeAndTheWindowsCloseLeaveItAsCloseDoesInBothIdioms)
{
    const struct {
        const char *name;
        // Takes the chooser as an argument because each pass opens a new one.
        std::function<void(RZSlideshowChooserViewController *)> close;
    } ways[] = {
        // Typed as the window system delivers it, with the list or nothing in focus.
        { "Escape in the list",
            [](RZSlideshowChooserViewController *chooser) {
                QWidget *window = chooser->navigationController()->view();
                window->activateWindow();
                chooser->tableView()->setFocus();
                QTest::keyClick(chooser->tableView(), Qt::Key_Escape);
            } },
        { "Escape in the window",
            [](RZSlideshowChooserViewController *chooser) {
                QWidget *window = chooser->navigationController()->view();
                window->activateWindow();
                QTest::keyClick(window, Qt::Key_Escape);
            } },
        { "the window manager",
            [](RZSlideshowChooserViewController *chooser) {
                ui::TestDriver::closeWindow(chooser->navigationController()->view());
            } },
    };
    for (const ui::Device::Idiom idiom : { ui::Device::Idiom::Pad, ui::Device::Idiom::Phone }) {
        const ui::IdiomScope scope(idiom);
        for (const auto &way : ways) {
            SCOPED_TRACE(std::string(idiom == ui::Device::Idiom::Phone ? "phone, " : "pad, ") + way.name);
            StudyScreensFixture fixture;
            RecordingChooserDelegate delegate;
            RZSlideshowChooserViewController *chooser = fixture.openChooser({});
            ASSERT_NE(chooser, nullptr);
            chooser->setDelegate(&delegate);
            // Fetched before closing, so that its visibility can still be checked once the chooser
            // is no longer presented.
            QWidget *window = chooser->navigationController()->view();
            way.close(chooser);
            fixture.driver->step(0);
            EXPECT_EQ(fixture.rootScreen->presentedViewController(), nullptr);
            EXPECT_FALSE(window->isVisible());
            EXPECT_EQ(delegate.completions, 0);
        }
    }
}

// Shrinks the chooser until it scrolls, sends one wheel event and compares the region painted
// afterwards with the whole visible area of the list.
TEST(RZSlideshowChooserViewController, AWheelScrollPaintsTheWholeListAtItsNewPosition)
{
    for (const ui::Device::Idiom idiom : { ui::Device::Idiom::Pad, ui::Device::Idiom::Phone }) {
        SCOPED_TRACE(idiom == ui::Device::Idiom::Phone ? "phone" : "pad");
        const ui::IdiomScope scope(idiom);
        StudyScreensFixture fixture;
        RZSlideshowChooserViewController *chooser = fixture.openChooser({});
        ASSERT_NE(chooser, nullptr);
        // Short enough that the rows scroll.
        chooser->navigationController()->view()->resize(320, 260);
        // Lets the resize settle before the recorder is attached, so that the painting it causes
        // is not taken for painting caused by the scroll.
        ui::TestDriver::processEvents();
        ui::TableView *table = chooser->tableView();
        QWidget *rows = table->viewport();
        ASSERT_GT(table->verticalScrollBar()->maximum(), 0);
        // What the list's area is asked to paint.
        ui::PaintRecorder recorder(rows);

        const QPointF at = rows->rect().center();
        // An angle delta of -120 is one notch of an ordinary wheel turned towards the user, which
        // scrolls down. The pixel delta is left empty, as for a mouse without fine scrolling.
        QWheelEvent wheel(at, rows->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
            Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(rows, &wheel);
        // Widget updates are queued, so the repaint that follows the scroll happens here and not
        // inside sendEvent.
        ui::TestDriver::processEvents();
        // Without real movement the paint check below would say nothing about scrolling.
        ASSERT_GT(table->verticalScrollBar()->value(), 0);
        // Painted whole: no part of the list shows rows from before the scroll.
        EXPECT_EQ(recorder.painted.intersected(rows->rect()), QRegion(rows->rect()));
    }
}
