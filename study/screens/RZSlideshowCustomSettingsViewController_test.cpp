/*
 * Exercises the custom settings screen by opening it from a chooser, tapping its rows, working the
 * sub-screens and popping back. The fixture keeps the chooser and the settings; whatever is on top
 * of the chooser's navigation stack is the sub-screen under test. Picks in the radio lists and the
 * selected stack reach the settings on return, whereas the switches write to the slideshow at
 * once, so the order of choosing, going back and checking matters. Table-driven cases build a
 * fresh fixture per row, and slideshow values are stored before the screen opens, because its
 * first appearance reads them. The last test follows a session from the Begin row to the chooser's
 * opener.
 */
#include "study/screens/RZSlideshowCustomSettingsViewController.h"

#include "platform/ui/RZRadioListViewController.h"
#include "study/screens/RZMultipleChoiceSettingsViewController.h"
#include "study/screens/RZSlideshowOptionTitles.h"
#include "study/screens/RZStudyCaseSelectionViewController.h"
#include "study/screens/StudyScreensTestSupport.h"

#include <QCheckBox>
#include <gtest/gtest.h>

namespace
{

using Tag = RZSlideshowCustomSettingsViewController::CellTag;

// The custom settings pushed from the chooser, on screen.
struct CustomFixture : StudyScreensFixture {
    RZSlideshowChooserViewController *chooser = nullptr;
    RZSlideshowCustomSettingsViewController *settings = nullptr;

    // Must run before anything that uses the settings or the navigation stack, since both pointers
    // are null until then. The cast also leaves the settings null when the tap put a different
    // screen on top.
    void open(const QList<RZCase *> &roots)
    {
        chooser = openChooser(roots);
        chooser->tapRow(ns::IndexPath { RZSlideshowChooserViewController::kCustomSection, 0 });
        settings = qobject_cast<RZSlideshowCustomSettingsViewController *>(top());
    }
    ui::ViewController *top() const { return chooser->navigationController()->topViewController(); }
    void back() { chooser->navigationController()->popViewController(false); }
    // Opens the list behind the row, picks the entry and comes back.
    RZRadioListViewController *pick(Tag tag, qsizetype row)
    {
        // The tap pushes the list synchronously, so the top screen can be read straight away. If
        // the row opened something other than a radio list, the result is null and nothing is
        // popped. A returned list has already left the stack; callers here just check it or read
        // its title and options immediately.
        settings->tapCellWithTag(tag);
        auto *list = qobject_cast<RZRadioListViewController *>(top());
        if (list) {
            list->chooseRow(row);
            back();
        }
        return list;
    }
};

} // namespace

TEST(RZSlideshowCustomSettingsViewController, TheMaximumListMapsToTheLimitAndBack)
{
    // Row 0 switches the limit off but leaves the stored maximum alone, which is why 30 survives
    // there. Rows 5 and 10 switch it on and replace 30 with their own numbers, 80 and 500.
    const struct {
        qsizetype picked;
        bool limitNotes;
        int maximumNotes;
        const char *label;
    } cases[] = {
        { 0, false, 30, "Unlimited" },
        { 5, true, 80, "80" },
        { 10, true, 500, "500" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.picked);
        CustomFixture fixture;
        // Starting with the limit on makes the unlimited row prove that it clears the flag, and 30
        // is a value that neither numbered row would store.
        fixture.slideshow()->setLimitNotes(true);
        fixture.slideshow()->setMaximumNotes(30);
        fixture.open({});
        RZRadioListViewController *list = fixture.pick(Tag::MaximumNotesCell, c.picked);
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list->title(), QStringLiteral("Maximum Size"));
        EXPECT_EQ(list->options(), RZSlideshowOptionTitles::maximumTitles());
        EXPECT_EQ(fixture.slideshow()->limitNotes(), c.limitNotes);
        EXPECT_EQ(fixture.slideshow()->maximumNotes(), c.maximumNotes);
        EXPECT_EQ(fixture.settings->maximumNotesLabel(), QString::fromLatin1(c.label));
        // The index is worked out from the slideshow's values, so getting the picked row back
        // checks the mapping in both directions.
        EXPECT_EQ(fixture.settings->indexWithMaximumLimit(), c.picked);
        // The settings track a sub-screen just while it is shown, so the pointer must be cleared
        // once the list has been popped.
        EXPECT_EQ(fixture.settings->maximumNotesViewController(), nullptr);
    }

    // A stored limit that no entry names marks none and is shown as its number.
    CustomFixture fixture;
    fixture.slideshow()->setLimitNotes(true);
    fixture.slideshow()->setMaximumNotes(77);
    fixture.open({});
    EXPECT_EQ(fixture.settings->indexWithMaximumLimit(), -1);
    EXPECT_EQ(fixture.settings->maximumNotesLabel(), QStringLiteral("77"));
    fixture.settings->tapCellWithTag(Tag::MaximumNotesCell);
    auto *list = qobject_cast<RZRadioListViewController *>(fixture.top());
    ASSERT_NE(list, nullptr);
    // The index of -1 has to reach the list as no checked row at all, not as a row number.
    EXPECT_EQ(list->checkedRow(), std::nullopt);
}

TEST(RZSlideshowCustomSettingsViewController, FacetListsStoreTheirPickWhenTheScreenComesBack)
{
    // Row 0 stores -1, the random or all-facets mode, and any later row stores its number less
    // one. Row 2 therefore stores 1 and reads as the 2nd facet, and row 3 stores 2 and reads as
    // the 3rd.
    const struct {
        Tag tag;
        qsizetype picked;
        const char *title;
        int stored;
        const char *label;
    } cases[] = {
        { Tag::PromptCell, 0, "Prompt Facet", -1, "Random Facet" },
        { Tag::PromptCell, 2, "Prompt Facet", 1, "2nd Eligible Facet" },
        { Tag::ResponseCell, 0, "Response Facets", -1, "All Remaining Facets" },
        { Tag::ResponseCell, 3, "Response Facets", 2, "3rd Remaining Facet" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        CustomFixture fixture;
        // Mode 0 corresponds to row 1, the row expected to be checked on opening. No case picks
        // row 1, so each pick has to change the stored mode.
        fixture.slideshow()->setPromptSelectionMode(0);
        fixture.slideshow()->setResponseSelectionMode(0);
        fixture.open({});
        fixture.settings->tapCellWithTag(c.tag);
        auto *list = qobject_cast<RZRadioListViewController *>(fixture.top());
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list->title(), QString::fromLatin1(c.title));
        EXPECT_EQ(list->checkedRow(), 1);
        list->chooseRow(c.picked);
        // The pick is taken over on return, not while the list is open.
        const bool prompt = c.tag == Tag::PromptCell;
        EXPECT_EQ(
            prompt ? fixture.slideshow()->promptSelectionMode() : fixture.slideshow()->responseSelectionMode(), 0);
        fixture.back();
        // Popping the list makes the settings appear again, and that is when the pick is copied
        // into the slideshow and the label rebuilt.
        EXPECT_EQ(prompt ? fixture.slideshow()->promptSelectionMode() : fixture.slideshow()->responseSelectionMode(),
            c.stored);
        EXPECT_EQ(
            prompt ? fixture.settings->promptLabel() : fixture.settings->responseLabel(), QString::fromLatin1(c.label));
    }
}

TEST(RZSlideshowCustomSettingsViewController, TheNoteSelectionDefaultsOnceAndThenKeepsTheUsersChoice)
{
    // A single chosen stack is taken as the selection, limited to due notes if it has some. With
    // two chosen stacks the selection falls back to all notes, due ones only, even though nothing
    // is due in that case.
    const struct {
        const char *name;
        int roots;
        bool due;
        const char *label;
        bool onlyDueNotes;
    } defaults[] = {
        { "one chosen stack without due notes", 1, false, "Notes from Spanish", false },
        { "one chosen stack with due notes", 1, true, "Due from Spanish", true },
        { "two chosen stacks", 2, false, "Due from All Notes", true },
    };
    for (const auto &d : defaults) {
        SCOPED_TRACE(d.name);
        CustomFixture fixture;
        RZManualCase *spanish = fixture.stack(QStringLiteral("Spanish"));
        RZManualCase *italian = fixture.stack(QStringLiteral("Italian"));
        RZNote *note = fixture.note(spanish, { QStringLiteral("uno"), QStringLiteral("one") });
        if (d.due)
            BrowseFixture::makeDue(note);
        // The flag starts as the opposite of what is expected, so the check passes only if the
        // first appearance really wrote the default.
        fixture.slideshow()->setOnlyDueNotes(!d.onlyDueNotes);
        ASSERT_TRUE(fixture.save());
        fixture.open(d.roots == 1 ? QList<RZCase *> { spanish } : QList<RZCase *> { spanish, italian });
        EXPECT_EQ(fixture.settings->noteSelectionLabel(), QString::fromLatin1(d.label));
        EXPECT_EQ(fixture.slideshow()->onlyDueNotes(), d.onlyDueNotes);
    }

    CustomFixture fixture;
    RZManualCase *spanish = fixture.stack(QStringLiteral("Spanish"));
    RZManualCase *italian = fixture.stack(QStringLiteral("Italian"));
    fixture.open({ spanish });
    fixture.settings->tapCellWithTag(Tag::NoteSelectionCell);
    auto *selection = qobject_cast<RZStudyCaseSelectionViewController *>(fixture.top());
    ASSERT_NE(selection, nullptr);
    EXPECT_EQ(selection->selectedCase(), spanish);
    EXPECT_EQ(BrowseFixture::titles(selection->cases()),
        (QStringList { QStringLiteral("All Notes"), QStringLiteral("Recently Incorrect"), QStringLiteral("Spanish"),
            QStringLiteral("Italian") }));
    EXPECT_EQ(selection->tableView()->headerTitle(0), QStringLiteral("Select Stack"));
    // Row 3 is Italian in the list checked above, and row 2 is the preselected Spanish. The
    // checkmark must move from one to the other, leaving a single stack marked.
    selection->selectCaseAtRow(3);
    EXPECT_EQ(selection->tableView()->cell(ns::IndexPath { 0, 3 }).accessory, ui::TableViewCell::Accessory::Checkmark);
    EXPECT_EQ(selection->tableView()->cell(ns::IndexPath { 0, 2 }).accessory, ui::TableViewCell::Accessory::None);
    // The note source changes while the selection screen is still open, unlike the selected stack
    // and its label, which are compared after going back.
    EXPECT_EQ(fixture.slideshow()->noteSource(), RZSlideshowNoteSourceSelectedCases);
    // A check box signals a toggle only when its state changes. Spanish has no due notes, so the
    // default left the option off and this call is a real change.
    selection->onlyDueNotesSwitch()->setChecked(true);
    EXPECT_TRUE(fixture.slideshow()->onlyDueNotes());
    fixture.back();
    EXPECT_EQ(fixture.settings->selectedCase(), italian);
    EXPECT_EQ(fixture.settings->noteSelectionLabel(), QStringLiteral("Due from Italian"));

    // Leaving another list does not undo the choice.
    ASSERT_NE(fixture.pick(Tag::PromptCell, 1), nullptr);
    EXPECT_EQ(fixture.settings->selectedCase(), italian);
    EXPECT_EQ(fixture.settings->noteSelectionLabel(), QStringLiteral("Due from Italian"));
    EXPECT_TRUE(fixture.slideshow()->onlyDueNotes());
}

TEST(RZSlideshowCustomSettingsViewController, TheMultipleChoiceSwitchesWriteAtOnceAndTheLabelFollows)
{
    // Sharing choices affects the label only while the quiz is on, so both rows without a quiz
    // read the same.
    const struct {
        bool quiz;
        bool share;
        const char *label;
    } labels[] = {
        { false, false, "No Quiz" },
        { false, true, "No Quiz" },
        { true, false, "Standard Quiz" },
        { true, true, "Share Choices" },
    };
    for (const auto &l : labels) {
        SCOPED_TRACE(l.label);
        CustomFixture fixture;
        // Both options start inverted, so one click on each switch must arrive at the values in
        // the row.
        fixture.slideshow()->setMultipleChoiceQuiz(!l.quiz);
        fixture.slideshow()->setShuffleWrongChoices(!l.share);
        fixture.open({});
        fixture.settings->tapCellWithTag(Tag::MultipleChoiceCell);
        auto *quiz = qobject_cast<RZMultipleChoiceSettingsViewController *>(fixture.top());
        ASSERT_NE(quiz, nullptr);
        EXPECT_EQ(quiz->multipleChoiceSwitch()->isChecked(), !l.quiz);
        EXPECT_EQ(quiz->shareChoicesSwitch()->isChecked(), !l.share);
        quiz->multipleChoiceSwitch()->click();
        // A click on a disabled button does nothing. The share switch therefore has to stay
        // enabled after the quiz has been switched off, as happens in the first two rows.
        quiz->shareChoicesSwitch()->click();
        EXPECT_EQ(fixture.slideshow()->multipleChoiceQuiz(), l.quiz);
        EXPECT_EQ(fixture.slideshow()->shuffleWrongChoices(), l.share);
        fixture.back();
        EXPECT_EQ(fixture.settings->multipleChoiceLabel(), QString::fromLatin1(l.label));
        EXPECT_EQ(fixture.settings->multipleChoiceSettingsViewController(), nullptr);
    }
}

TEST(RZSlideshowCustomSettingsViewController, BeginHandsTheSessionToTheChooserOrReportsAnEmptyOneAtOnce)
{
    CustomFixture fixture;
    RZManualCase *stack = fixture.stack(QStringLiteral("Stack"));
    fixture.note(stack, { QStringLiteral("front"), QStringLiteral("back") });
    ASSERT_TRUE(fixture.save());
    // The due-notes option is set after opening, because the first appearance picks its own
    // default and would replace an earlier value.
    fixture.open({ stack });
    // Nothing is due in the stack, and the default asks for due notes only.
    fixture.slideshow()->setOnlyDueNotes(true);
    fixture.settings->tapCellWithTag(Tag::BeginCell);
    // Beginning only puts up the overlay; the outcome arrives with the driver's next step, which
    // also takes the overlay down.
    EXPECT_EQ(CountedOverlay::shown, 1);
    fixture.driver->step(0);
    EXPECT_EQ(CountedOverlay::shown, 0);
    ASSERT_NE(ui::Presenter::shared().topAlert(), nullptr);
    EXPECT_EQ(ui::Presenter::shared().topAlert()->title(), QStringLiteral("No Notes in Study Session"));
    // A session that turned out empty leaves nothing to continue, so the row stays disabled.
    EXPECT_FALSE(fixture.settings->continueCellIsEnabled());
    // The alert has to be dismissed here, or the later check that no alerts remain would fail on
    // this one.
    ASSERT_TRUE(ui::Presenter::shared().press(QStringLiteral("OK")));

    // The empty attempt left the settings open, so the same screen can begin again with the
    // stack's one note, which yields one slide set.
    fixture.slideshow()->setOnlyDueNotes(false);
    fixture.settings->tapCellWithTag(Tag::BeginCell);
    fixture.driver->step(0);
    EXPECT_EQ(fixture.slideshow()->noteSource(), RZSlideshowNoteSourceSelectedCases);
    EXPECT_EQ(fixture.slideshow()->slideSetOccurrences().size(), 1);
    EXPECT_TRUE(ui::Presenter::shared().alerts().isEmpty());
    // The chooser closed and its opener shows the session.
    EXPECT_EQ(fixture.session.kinds.value(1), RZStandardSlideshowKindCustom);
    EXPECT_EQ(fixture.rootScreen->presentedViewController(), &fixture.session.screen);
}
