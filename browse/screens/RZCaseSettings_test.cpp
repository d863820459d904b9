/*
 * Drives the settings screens of groups, stacks and smart cases as a user would and checks what
 * ends up in the stored case. A fixture makes the cases and a navigation stack; a test pushes a
 * screen, types, clicks or taps in it, goes back, and reads the case again. The tests of the
 * template row stand a fake chooser in for the real one, registered for the length of a test, and
 * answer its question through the shared presenter. Tables of cases run most checks over several
 * values, kinds of case or device idioms.
 */
#include "browse/screens/BrowseScreensTestSupport.h"
#include "browse/screens/RZCaseSettingsViewController.h"
#include "browse/screens/RZManualCaseViewController.h"
#include "browse/screens/RZMoveCaseViewController.h"
#include "browse/screens/RZScheduleViewController.h"
#include "platform/ui/IdiomScope.h"
#include "platform/ui/Presenter.h"
#include "platform/ui/ProgressOverlay.h"
#include "platform/ui/RZRadioListViewController.h"
#include "platform/ui/Storyboard.h"
#include "screenkit/RZTemplateChooser.h"

#include <QLineEdit>
#include <QPushButton>
#include <gtest/gtest.h>

namespace
{

// The case's dynamic type picks the screen. Whatever is neither a stack nor a group gets the smart
// case screen, so a caller must pass one of the three kinds.
RZCaseSettingsViewController *settingsFor(RZCase *aCase)
{
    RZCaseSettingsViewController *screen = nullptr;
    if (dynamic_cast<RZManualCase *>(aCase))
        screen = new RZManualCaseViewController;
    else if (dynamic_cast<RZCollectionCase *>(aCase))
        screen = new RZCollectionCaseViewController;
    else
        screen = new RZSmartCaseViewController;
    screen->setEditedCase(aCase);
    return screen;
}

TEST(RZCaseSettingsViewController, LeavingTakesANonEmptyTitleAndSaves)
{
    struct Case {
        const char *typed;
        const char *titleAfter;
    };
    // An empty field keeps "Old", while a single space replaces it, since the field is tested for
    // emptiness and not trimmed.
    const Case cases[] = { { "", "Old" }, { "New", "New" }, { " ", " " } };
    for (const Case &c : cases) {
        // Kind 0 is a group, 1 a stack and 2 a smart case; the three share the title field and the
        // save.
        for (int kind = 0; kind < 3; ++kind) {
            ScreenFixture<> f;
            RZCase *edited = kind == 0 ? static_cast<RZCase *>(f.group("Old"))
                : kind == 1            ? static_cast<RZCase *>(f.stack("Old"))
                                       : static_cast<RZCase *>(f.smartCase("Old", "isFlagged = YES"));
            // Saved before the screen opens, so that a context without changes at the end shows
            // that leaving saved the new title, not that the fixture had nothing pending.
            ASSERT_TRUE(f.save());
            RZCaseSettingsViewController *screen = f.push(settingsFor(edited));
            screen->setCasesController(f.shared);
            EXPECT_EQ(screen->nameField()->text(), "Old");
            // setText() emits no editingFinished, so the title has not reached the case yet;
            // leaving the screen has to take it.
            screen->nameField()->setText(QString::fromUtf8(c.typed));
            // The first character of an empty literal is the terminating zero, so this expects
            // true exactly when something was typed.
            EXPECT_EQ(RZCaseSettingsViewController::textFieldShouldReturn(screen->nameField()->text()), *c.typed != 0);
            f.back();
            EXPECT_EQ(edited->title(), c.titleAfter) << kind << " '" << c.typed << "'";
            EXPECT_FALSE(f.context()->hasChanges()) << kind << ": the library saved on leaving";
        }
    }
}

// Escape leaves a settings page as its back button does, from its title field with a new title
// typed, which is kept, or from one of its rows; in either idiom, where the page is pushed.
TEST(RZCaseSettingsViewController, EscapeGoesBackAsTheBackButtonDoes)
{
    // The second entry types nothing and puts the focus on a row, so its title has to stay
    // "Verbs".
    const struct {
        const char *focus;
        const char *typed;
        const char *titleAfter;
    } cases[] = { { "nameField", "Nouns", "Nouns" }, { "locationButton", "", "Verbs" } };
    for (const ui::Device::Idiom idiom : { ui::Device::Idiom::Phone, ui::Device::Idiom::Pad }) {
        for (const auto &c : cases) {
            for (int kind = 0; kind < 3; ++kind) {
                SCOPED_TRACE(QStringLiteral("%1, %2, kind %3")
                                 .arg(idiom == ui::Device::Idiom::Phone ? "phone" : "pad", c.focus)
                                 .arg(kind)
                                 .toStdString());
                // Declared before the fixture, so it is in force when the fixture builds its
                // screens and is destroyed after them.
                const ui::IdiomScope scope(idiom);
                ScreenFixture<> f;
                RZCase *edited = kind == 0 ? static_cast<RZCase *>(f.group("Verbs"))
                    : kind == 1            ? static_cast<RZCase *>(f.stack("Verbs"))
                                           : static_cast<RZCase *>(f.smartCase("Verbs", "isFlagged = YES"));
                ASSERT_TRUE(f.save());
                RZCaseSettingsViewController *screen = f.push(settingsFor(edited));
                screen->setCasesController(f.shared);
                // Qt gives a widget the keyboard focus only in an active window, and the keys
                // below depend on that focus.
                f.driver->window()->activateWindow();
                f.driver->step(0);
                if (*c.typed) {
                    // Emptied first, so that the field holds the typed word alone and not "Verbs"
                    // with letters added.
                    screen->nameField()->clear();
                    ASSERT_TRUE(f.driver->type(c.focus, QString::fromUtf8(c.typed)));
                } else {
                    f.driver->find(c.focus)->setFocus();
                }
                ASSERT_TRUE(ui::TestDriver::typeKey(Qt::Key_Escape));
                f.driver->step(1);
                // The settings page was pushed on the root screen, so finding the root on top
                // shows that Escape closed this page.
                EXPECT_EQ(f.top(), f.rootScreen);
                EXPECT_EQ(edited->title(), c.titleAfter);
                EXPECT_FALSE(f.context()->hasChanges()) << "the library saved on leaving";
            }
        }
    }
}

// Each page a stack's settings open by the keys to choose one of them (its group, schedule,
// display time, due limit) is left by Escape back to the settings, as by its back button.
TEST(RZCaseSettingsViewController, EscapeLeavesEachPageTheSettingsOpen)
{
    for (const ui::Device::Idiom idiom : { ui::Device::Idiom::Phone, ui::Device::Idiom::Pad }) {
        for (const char *row : { "locationButton", "scheduleButton", "displayTimeButton", "dueLimitButton" }) {
            SCOPED_TRACE(QStringLiteral("%1, %2")
                             .arg(idiom == ui::Device::Idiom::Phone ? "phone" : "pad", QLatin1String(row))
                             .toStdString());
            const ui::IdiomScope scope(idiom);
            ScreenFixture<> f;
            RZManualCase *stack = f.stack("Verbs");
            ASSERT_TRUE(f.save());
            RZCaseSettingsViewController *screen = f.push(settingsFor(stack));
            screen->setCasesController(f.shared);
            f.driver->window()->activateWindow();
            f.driver->step(0);
            // A focused QPushButton is clicked by Space, so the row is opened without the mouse.
            f.driver->find(QString::fromLatin1(row))->setFocus(Qt::TabFocusReason);
            ASSERT_TRUE(ui::TestDriver::typeKey(Qt::Key_Space));
            f.driver->step(1);
            // Checked before Escape: had no page opened, Escape would act on the settings
            // themselves and the failure below would mislead.
            ASSERT_NE(f.top(), screen) << "the row opened no page";
            ASSERT_TRUE(ui::TestDriver::typeKey(Qt::Key_Escape));
            f.driver->step(1);
            EXPECT_EQ(f.top(), screen);
        }
    }
}

// The text of the location row comes from the case alone, so the first two screens are asked
// without being pushed. The last part follows the row to the move-case screen, which must receive
// both the case and the controller.
TEST(RZCaseSettingsViewController, TheParentRowNamesTheGroupOrNoGroup)
{
    ScreenFixture<> f;
    RZCollectionCase *languages = f.group("Languages");
    RZCollectionCase *loose = f.group("Loose");
    RZManualCase *inGroup = f.stack("Verbs", languages);
    RZManualCase *atRoot = f.stack("Nouns");

    RZCollectionCaseViewController group;
    group.setCollectionCase(loose);
    EXPECT_EQ(group.locationText(), "No Group");

    RZManualCaseViewController stack;
    stack.setManualCase(inGroup);
    EXPECT_EQ(stack.locationText(), "Languages");
    EXPECT_EQ(stack.locationImageName(), "Library-LP-CollectionCase-N");
    stack.setManualCase(atRoot);
    EXPECT_EQ(stack.locationText(), "No Group");
    EXPECT_EQ(stack.locationImageName(), "NoCollection-N");

    auto *screen = f.push(new RZManualCaseViewController);
    screen->setManualCase(inGroup);
    screen->setCasesController(f.shared);
    screen->showMoveCase();
    // The segue's preparation hands over the case and the controller, so both can be read as soon
    // as the screen is on top.
    auto *moveCase = qobject_cast<RZMoveCaseViewController *>(f.top());
    ASSERT_TRUE(moveCase);
    EXPECT_EQ(moveCase->kase(), inGroup);
    EXPECT_EQ(moveCase->casesController(), f.shared);
}

// The expected texts cover the singular at 1, the plural above it, 60 seconds shown as a minute,
// and 0 with a wording of its own in each row. A stored value that is not among the choices, 3
// notes or 7 seconds here, gives an empty text and not a number made up for it.
TEST(RZManualCaseViewController, RowsShowTheStoredValuesAndNothingForValuesNotInTheLists)
{
    struct Case {
        int dueLimit;
        const char *dueText;
        double viewTime;
        const char *viewText;
    };
    const Case cases[] = {
        { 0, "No Limit", 5, "5 Seconds" },
        { 1, "1 Note", 1, "1 Second" },
        { 50, "50 Notes", 60, "1 Minute" },
        // A stack without a time of its own, as every new one is, shows that it has none.
        { 2, "2 Notes", 0, "None" },
        { 3, "", 7, "" },
    };
    ScreenFixture<> f;
    RZManualCase *stack = f.stack("Verbs");
    RZManualCaseViewController screen;
    screen.setManualCase(stack);
    for (const Case &c : cases) {
        stack->setMaximumNotesDue(c.dueLimit);
        stack->setFacetViewTime(c.viewTime);
        EXPECT_EQ(screen.dueLimitText(), c.dueText) << c.dueLimit;
        EXPECT_EQ(screen.displayTimeText(), c.viewText) << c.viewTime;
    }
    // Study modes count from 0, so 4 is the last of the five names.
    stack->setStudyMode(4);
    EXPECT_EQ(screen.scheduleText(), "Regular");
}

// One table serves both lists. The stored value is a double because view times are; a due limit is
// turned into an int when it is set and compares exactly when read back.
TEST(RZManualCaseViewController, ARadioListChoiceIsStoredAndLeavingWithoutOneKeepsTheValue)
{
    enum class List { DisplayTime, DueLimit };
    struct Case {
        const char *name;
        List list;
        double stored;
        // No value here means that no row may be checked, which is expected when the stored value
        // is not in the list.
        std::optional<qsizetype> checkedRow;
        int chosenRow; // -1: back without a tap
        double storedAfter;
    };
    // Rows count from 0. In the display times row 0 is no time, row 1 is 1 second and row 4 is 5
    // seconds; in the due limits row 0 is no limit, row 2 is 2 notes and row 7 is 100.
    const Case cases[] = {
        { "a view time chosen", List::DisplayTime, 5, 4, 1, 1 },
        { "a view time kept", List::DisplayTime, 5, 4, -1, 5 },
        // No time: the cards of the stack wait for the user.
        { "no view time chosen", List::DisplayTime, 5, 4, 0, 0 },
        { "no view time checked and kept", List::DisplayTime, 0, 0, -1, 0 },
        { "a view time not in the list is kept", List::DisplayTime, 7, std::nullopt, -1, 7 },
        { "a due limit chosen", List::DueLimit, 100, 7, 2, 2 },
        { "a due limit not in the list is kept", List::DueLimit, 3, std::nullopt, -1, 3 },
        { "a due limit not in the list, then chosen", List::DueLimit, 3, std::nullopt, 0, 0 },
    };
    for (const Case &c : cases) {
        ScreenFixture<> f;
        RZManualCase *stack = f.stack("Verbs");
        if (c.list == List::DisplayTime)
            stack->setFacetViewTime(c.stored);
        else
            stack->setMaximumNotesDue(int(c.stored));
        auto *screen = f.push(new RZManualCaseViewController);
        screen->setManualCase(stack);
        ASSERT_TRUE(f.driver->click(c.list == List::DisplayTime ? "displayTimeButton" : "dueLimitButton")) << c.name;
        auto *radioList = qobject_cast<RZRadioListViewController *>(f.top());
        ASSERT_TRUE(radioList) << c.name;
        EXPECT_EQ(radioList->title(), c.list == List::DisplayTime ? "Display Time" : "Due Limit");
        EXPECT_EQ(radioList->checkedRow(), c.checkedRow) << c.name;
        // With -1 no row is tapped, so going back must leave the stored value alone, even one the
        // list cannot show.
        if (c.chosenRow >= 0)
            radioList->tableView()->tapRow(ns::IndexPath { 0, c.chosenRow });
        f.back();
        // Read after going back, so the test does not depend on whether the tap or the return
        // stores the choice.
        const double after = c.list == List::DisplayTime ? stack->facetViewTime() : stack->maximumNotesDue();
        EXPECT_EQ(after, c.storedAfter) << c.name;
        // Once its page is closed the settings screen must no longer hold the radio list.
        EXPECT_FALSE(screen->radioListViewController()) << c.name;
    }
}

// Row 3 of the schedule page is study mode 3, "Cram". The button's own text is checked as well as
// the computed one, because the rows are filled again when the settings reappear.
TEST(RZManualCaseViewController, TheSchedulePageEditsThisStack)
{
    ScreenFixture<> f;
    RZManualCase *stack = f.stack("Verbs");
    auto *screen = f.push(new RZManualCaseViewController);
    screen->setManualCase(stack);
    ASSERT_TRUE(f.driver->click("scheduleButton"));
    auto *schedule = qobject_cast<RZScheduleViewController *>(f.top());
    ASSERT_TRUE(schedule);
    EXPECT_EQ(schedule->manualCase(), stack);
    schedule->chooseRow(3);
    f.back();
    EXPECT_EQ(screen->scheduleText(), "Cram");
    EXPECT_EQ(f.driver->find<QPushButton>("scheduleButton")->text(), "Cram");
}

// The note editing screens' template chooser, as the stack settings see it.
class FakeTemplateChooser : public ui::ViewController, public RZTemplateChooser
{
public:
    void setLibrary(RZLibrary *library) override { givenLibrary = library; }
    RZNoteTemplate *selectedTemplate() const override { return selected; }
    void setSelectedTemplate(RZNoteTemplate *noteTemplate) override { selected = noteTemplate; }

    // Public, so that a test can see which library the settings passed in.
    RZLibrary *givenLibrary = nullptr;
    // Holds the template the settings preselect until a test overwrites it with its pick; the
    // settings read the pick through selectedTemplate().
    RZNoteTemplate *selected = nullptr;
};

// The storyboard's registrations are static and would outlast a test, so the destructor clears
// them and the next test starts without the fake chooser.
struct TemplateChooserScope {
    TemplateChooserScope()
    {
        ui::Storyboard::registerViewController(RZBrowseStoryboardNames::NoteEditing,
            RZBrowseStoryboardNames::TemplateChooser, [] { return new FakeTemplateChooser; });
    }
    ~TemplateChooserScope() { ui::Storyboard::removeAll(); }
};

// The base is built before the members, so the library exists when the stack is made. Members go
// in reverse order before the base, so the registration is gone by the time the base is torn down.
struct StackTemplateFixture : ScreenFixture<> {
    TemplateChooserScope chooserScope;
    RZManualCase *verbs = stack("Verbs");
    RZManualCaseViewController *screen = nullptr;

    RZNoteTemplate *questionAndAnswer() const { return questionAndAnswerTemplate(context()); }
    int styledNotes() const { return notesStyledAsQuestionAndAnswer(verbs); }
    // Opens the chooser, picks the template and comes back.
    void chooseTemplate(RZNoteTemplate *noteTemplate)
    {
        // The first call pushes the settings and later calls use the same screen, which is on top
        // again after back(). A test can therefore choose a template twice in a row.
        screen = screen ? screen : push(new RZManualCaseViewController);
        screen->setManualCase(verbs);
        screen->setCasesController(shared);
        ASSERT_TRUE(driver->click("templateButton"));
        auto *chooser = dynamic_cast<FakeTemplateChooser *>(top());
        ASSERT_TRUE(chooser);
        EXPECT_EQ(chooser->givenLibrary, library.get());
        // The chooser has to open with the stack's present template selected; the next line then
        // plays the user's pick.
        EXPECT_EQ(chooser->selected, verbs->noteTemplate());
        chooser->selected = noteTemplate;
        back();
    }
};

TEST(RZManualCaseViewController, AChosenTemplateIsSavedAtOnceAndTheQuestionOnlyComesForNotes)
{
    StackTemplateFixture f;
    f.chooseTemplate(f.questionAndAnswer());
    EXPECT_EQ(f.verbs->noteTemplate(), f.questionAndAnswer());
    // The settings screen is still open here, so the save cannot be the one made on leaving it.
    EXPECT_FALSE(f.context()->hasChanges()) << "the choice is saved at once";
    EXPECT_TRUE(ui::Presenter::shared().alerts().isEmpty()) << "a stack without notes is not asked";

    // With notes in the stack, choosing the very same template again must raise the question: it
    // depends on the notes, not on a change of template.
    f.notes(f.verbs, "n", 3);
    f.chooseTemplate(f.questionAndAnswer());
    auto alert = ui::Presenter::shared().topAlert();
    ASSERT_TRUE(alert) << "asked again though the template did not change";
    EXPECT_EQ(alert->title(), "Apply template to stack notes?");
    EXPECT_EQ(alert->message(), "");
    EXPECT_EQ(alert->buttonTitles(), (QStringList { "Apply Template", "Don't Apply" }));
    EXPECT_EQ(alert->preferredStyle(), ui::AlertController::Style::Alert);
    ASSERT_TRUE(ui::Presenter::shared().press("Don't Apply"));
    // Time enough for an application started by mistake to run, so that the count of 0 below means
    // something.
    f.driver->step(5);
    EXPECT_EQ(f.styledNotes(), 0);
}

// Follows one application from the press to the end: the overlay and the busy flag appear at once,
// the 120 notes are styled and saved in the next step, and the overlay goes later than the work.
TEST(RZManualCaseViewController, ApplyingTheTemplateRunsUnderTheOverlayUntilASecondAfterTheEnd)
{
    const ui::IdiomScope phone(ui::Device::Idiom::Phone);
    StackTemplateFixture f;
    OverlayRecorder overlays;
    f.notes(f.verbs, "n", 120);
    f.chooseTemplate(f.questionAndAnswer());
    auto alert = ui::Presenter::shared().topAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->preferredStyle(), ui::AlertController::Style::ActionSheet) << "a sheet on the phone";
    ASSERT_TRUE(ui::Presenter::shared().press("Apply Template"));
    EXPECT_EQ(overlays.texts, QStringList { "Applying Template..." });
    EXPECT_TRUE(f.screen->isApplyingTemplate());

    f.driver->step(0);
    EXPECT_EQ(f.styledNotes(), 120);
    EXPECT_FALSE(f.context()->hasChanges());
    EXPECT_EQ(overlays.hidden, 0);
    // 0.9 seconds after the end the overlay must still show; 0.2 more makes 1.1, past the second
    // it stays for.
    f.driver->step(0.9);
    EXPECT_EQ(overlays.hidden, 0);
    f.driver->step(0.2);
    EXPECT_EQ(overlays.hidden, 1) << "hidden a second after the end";
}

} // namespace
