#include "app/RZKeyboardWalkTestSupport.h"

namespace keywalk
{
namespace
{

// What a user does by keys to make a stack's cards advance by themselves or wait, from the
// list of the group that holds the stack: its settings, its display time, a session of it.
struct DisplayTimeWalk : KeyboardWalk {
    const QString stackTitle = QStringLiteral("World Capitals");

    explicit DisplayTimeWalk(Idiom idiomOfWindow)
        : KeyboardWalk(idiomOfWindow)
    {
    }

    RZManualCase *stack() const
    {
        for (RZCase *aCase : RZCase::allCasesInManagedObjectContext(library()->managedObjectContext())) {
            if (auto *found = dynamic_cast<RZManualCase *>(aCase); found && found->title() == stackTitle)
                return found;
        }
        return nullptr;
    }
    RZManualCaseViewController *settingsOnTop() const
    {
        return qobject_cast<RZManualCaseViewController *>(app->casesNavigationController()->topViewController());
    }
    bool listShowsTheStack() const { return focusedTable() && walk::rows(focusedTable()).contains(stackTitle); }

    // The stack's row by the arrows, its row actions by the Menu key, and their first,
    // Settings, which the keys are on.
    void openSettings()
    {
        ASSERT_TRUE(arrowTo(stackTitle));
        ASSERT_TRUE(ui::TestDriver::pressMenuKey());
        ASSERT_NO_FATAL_FAILURE(key(Qt::Key_Return));
        ASSERT_TRUE(until([&] { return settingsOnTop() && settingsOnTop()->isVisible(); }));
        EXPECT_EQ(settingsOnTop()->manualCase(), stack());
    }
    // On the settings page: the display time's row, the time of that title in its list, back
    // to the page by Alt+Left, and back to the group's list by Escape.
    void chooseDisplayTime(const QString &title)
    {
        ASSERT_TRUE(tabTo(QStringLiteral("displayTimeButton")));
        ASSERT_NO_FATAL_FAILURE(key(Qt::Key_Space));
        ASSERT_TRUE(until([] { return focusedTable() && focusedTable()->objectName() == "radioListTable"; }));
        ASSERT_TRUE(arrowTo(title));
        ASSERT_NO_FATAL_FAILURE(key(Qt::Key_Return));
        ASSERT_NO_FATAL_FAILURE(key(Qt::Key_Left, Qt::AltModifier));
        ASSERT_TRUE(settingsOnTop());
        EXPECT_EQ(shown<QPushButton>(QStringLiteral("displayTimeButton"))->text(), title);
        ASSERT_NO_FATAL_FAILURE(key(Qt::Key_Escape));
        ASSERT_TRUE(until([&] { return !settingsOnTop() && listShowsTheStack(); })) << "Escape left no settings";
    }
    // Opens the stack, studies it with the automatic advance switched on by Space, and ends the
    // session by Escape once `seconds` have passed; whether the first card moved on by itself.
    void studyWithAutomaticAdvance(double seconds, bool *moved)
    {
        ASSERT_TRUE(arrowTo(stackTitle));
        ASSERT_NO_FATAL_FAILURE(key(Qt::Key_Return));
        ASSERT_TRUE(isPad() ? walk::browserLoaded(*app, clock) : walk::notesLoaded(*app, clock));
        ASSERT_TRUE(tabTo(QStringLiteral("studyButton")));
        ASSERT_NO_FATAL_FAILURE(key(Qt::Key_Return));
        ASSERT_TRUE(until([] { return focusedTable() && focusedTable()->objectName() == "slideshowChooserTable"; }));
        ASSERT_TRUE(arrowTo(QStringLiteral("All Notes in Chosen Stacks")));
        ASSERT_NO_FATAL_FAILURE(key(Qt::Key_Return));
        auto *session = qobject_cast<RZMobileSlideshowViewController *>(
            dynamic_cast<QObject *>(RZStudySessionPresenter::shared()));
        ASSERT_TRUE(session);
        ASSERT_TRUE(until([&] { return session->isVisible() && session->slideshowView()->currentSlideView(); }));
        RZSlideController *slides = session->slideController();
        const auto where = [slides] {
            return std::tuple(
                slides->slideSetOccurrenceIndex(), slides->slideInSetIndex(), slides->facetInSlideIndex());
        };
        const auto first = where();
        ASSERT_NO_FATAL_FAILURE(key(Qt::Key_Space));
        EXPECT_TRUE(slides->isPlaying()) << "Space did not start the automatic advance";
        walk::advance(clock, seconds);
        *moved = where() != first;
        ASSERT_NO_FATAL_FAILURE(key(Qt::Key_Escape));
        ASSERT_TRUE(until([&] { return !session->isVisible(); }));
    }
    // From the open stack back to its group's list.
    void backToTheGroup()
    {
        if (isPad())
            ASSERT_TRUE(tabTo(QStringLiteral("casesTable")));
        else
            ASSERT_NO_FATAL_FAILURE(key(Qt::Key_Left, Qt::AltModifier));
        ASSERT_TRUE(until([&] { return listShowsTheStack(); }));
    }

    // A stack's cards advance by themselves for the time its settings give; with no time
    // chosen there, they wait for the user, also after a time was chosen before.
    void walkDisplayTimes()
    {
        ASSERT_NO_FATAL_FAILURE(firstStart());
        ASSERT_TRUE(stack());
        windowSystemActivates();
        ASSERT_TRUE(until([&] { return focusedTable() && walk::rows(focusedTable()).contains("Sample Notes"); }));
        ASSERT_TRUE(arrowTo(QStringLiteral("Sample Notes")));
        ASSERT_NO_FATAL_FAILURE(key(Qt::Key_Return));
        ASSERT_TRUE(until([&] { return listShowsTheStack(); }));

        ASSERT_NO_FATAL_FAILURE(openSettings());
        EXPECT_EQ(shown<QPushButton>(QStringLiteral("displayTimeButton"))->text(), "None")
            << "a stack without a time says so";
        ASSERT_NO_FATAL_FAILURE(chooseDisplayTime(QStringLiteral("1 Second")));
        EXPECT_EQ(stack()->facetViewTime(), 1);
        bool moved = false;
        ASSERT_NO_FATAL_FAILURE(studyWithAutomaticAdvance(3, &moved));
        EXPECT_TRUE(moved) << "a second's display time, and the card stayed";

        ASSERT_NO_FATAL_FAILURE(backToTheGroup());
        ASSERT_NO_FATAL_FAILURE(openSettings());
        ASSERT_NO_FATAL_FAILURE(chooseDisplayTime(QStringLiteral("None")));
        EXPECT_EQ(stack()->facetViewTime(), 0);
        ASSERT_NO_FATAL_FAILURE(studyWithAutomaticAdvance(30, &moved));
        EXPECT_FALSE(moved) << "no display time, and the card moved on by itself";
    }
};

using PadDisplayTimeWalk = walk::InIdiom<DisplayTimeWalk, Idiom::Pad>;
using PhoneDisplayTimeWalk = walk::InIdiom<DisplayTimeWalk, Idiom::Phone>;

TEST_F(PadDisplayTimeWalk, AStacksCardsAdvanceForItsDisplayTimeAndWaitWithNone)
{
    walkDisplayTimes();
}

TEST_F(PhoneDisplayTimeWalk, AStacksCardsAdvanceForItsDisplayTimeAndWaitWithNone)
{
    walkDisplayTimes();
}
} // namespace
} // namespace keywalk
