/*
 * Drives the editor's panels for text, roles, templates and study history in the fixture's window,
 * and checks what they write to notes, facets and templates. Phone tests push a panel on a
 * navigation stack and pop it to see what leaving does; pad tests hang it in a popover and click
 * beside it. Small delegates and a counting overlay record what a panel reports. Delayed work
 * needs the driver to be stepped by the screen's own delay constant, so checks before and after a
 * step tell what happens at once from what waits.
 */
#include "editor/RZTemplateMaking.h"
#include "editor/RZTextEditing.h"
#include "editor/screens/EditorScreensTestSupport.h"
#include "editor/screens/RZFacetRolesViewController.h"
#include "editor/screens/RZNewTemplateViewController.h"
#include "editor/screens/RZStudyHistoryViewController.h"
#include "editor/screens/RZTemplateViewController.h"
#include "editor/screens/RZTextEditorViewController.h"
#include "model/schedulers/RZLongTermStudyScheduler.h"
#include "platform/ui/IdiomScope.h"
#include "platform/ui/ProgressOverlay.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QInputDialog>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>

namespace
{

using Kind = RZNoteEditorRows::Kind;

// Pushes a panel onto a navigation stack of its own in the fixture's window.
struct PanelFixture : EditorScreenFixture {
    // Null until push() has run; tests then use it to pop the panel or to push a second one.
    ui::NavigationController *stack = nullptr;
    template <class Panel> Panel *push(Panel *panel)
    {
        // The empty controller at the root lies under the panel, so that popping the panel has
        // somewhere to go back to.
        stack = new ui::NavigationController(new ui::ViewController);
        stack->setParent(rootScreen);
        rootScreen->presentViewController(stack, false);
        stack->pushViewController(panel, false);
        driver->step(0);
        return panel;
    }
};

// Plays the owner of the text editor: it answers a request for a new note by handing over the
// facets that the test put in nextFacets.
struct NewNoteRequests : RZTextEditorViewControllerDelegate {
    QList<RZNoteFacet *> nextFacets;
    int requests = 0;
    void textEditorNewNoteWasRequested(RZTextEditorViewController *textEditor) override
    {
        ++requests;
        // The facets go in before the index, which counts within the new list.
        textEditor->setNoteFacets(nextFacets);
        textEditor->setFacetIndex(0);
    }
};

// Walks through three facets, from index 0 to 2, and checks at each step what was written to the
// facet just left and how the next one is shown.
TEST(RZTextEditorViewController, StepsWriteTheTextBackAndAPasteBringsPlainText)
{
    PanelFixture f;
    RZNote *note = f.note(f.c, { "one", "two", "three" });
    // Only the second facet gets a role and a layout, so the title, alignment and font checked
    // after the step must come from that facet: alignment 3 shows as right, scale 400 as 36
    // pixels.
    note->noteFacets().at(1)->setRole(QStringLiteral("Answer"));
    note->noteFacets().at(1)->setAlignment(3);
    note->noteFacets().at(1)->setScale(400);
    note->noteFacets().at(1)->setTextColor(QColor(Qt::red));
    // The bold tag is the witness: writing the editor's plain text back over an untouched facet
    // would lose it.
    const QString richHTML = QStringLiteral("<b>one</b>");
    note->noteFacets().at(0)->setHtmlString(richHTML);
    auto *textEditor = new RZTextEditorViewController;
    textEditor->setNoteFacets(note->noteFacets());
    textEditor->setFacetIndex(0);
    NewNoteRequests requests;
    textEditor->setDelegate(&requests);
    f.push(textEditor);
    // A facet without a role is titled by its place counted from one, so index 0 reads "Facet 1".
    EXPECT_EQ(textEditor->title(), "Facet 1");
    EXPECT_FALSE(textEditor->previousFacetButton()->isEnabled());

    // Unchanged text keeps its HTML; a changed one is written when the facet is left.
    textEditor->showNextFacet();
    EXPECT_EQ(note->noteFacets().at(0)->htmlString(), richHTML);
    EXPECT_EQ(textEditor->title(), "Answer");
    EXPECT_EQ(textEditor->textView()->document()->defaultTextOption().alignment(), Qt::AlignRight);
    EXPECT_EQ(textEditor->textView()->font().pixelSize(), 36);
    textEditor->textView()->setPlainText(QStringLiteral("deux"));
    textEditor->showNextFacet();
    EXPECT_EQ(note->noteFacets().at(1)->plainString(), "deux");
    EXPECT_FALSE(textEditor->nextFacetButton()->isEnabled());
    // A step past the last facet does nothing, so the index stays at 2.
    textEditor->showNextFacet();
    EXPECT_EQ(textEditor->facetIndex(), 2);

    textEditor->textView()->clear();
    QMimeData pasted;
    // The heading's words are kept, while its colour and the script's content must not reach the
    // text. The pasted text ends with a line break, hence "big\n".
    pasted.setHtml(QStringLiteral("<h1 style=\"color:blue\">big</h1><script>x()</script>"));
    textEditor->pasteMimeData(pasted);
    EXPECT_EQ(textEditor->textView()->toPlainText(), "big\n");
    EXPECT_FALSE(textEditor->textView()->document()->toHtml().contains("blue"));

    // Ctrl+N writes the text, and the new note's first facet is shown.
    RZNote *next = f.note(f.c, { "fresh" });
    // Set before addNote(), because the delegate hands these facets over during that call.
    requests.nextFacets = next->noteFacets();
    textEditor->addNote();
    EXPECT_EQ(requests.requests, 1);
    // The editor already shows the other note here, so the paste must have been written to the old
    // facet before the facets were swapped.
    EXPECT_EQ(note->noteFacets().at(2)->plainString(), "big\n");
    EXPECT_EQ(textEditor->textView()->toPlainText(), "fresh");
}

// In the note editor: each facet opens, and is stepped to, with the cursor after its text, where
// typing goes on; Escape goes back to the note with the text written and asks nothing, where it
// once asked whether to close the whole note.
TEST(RZTextEditorViewController, EachFacetOpensWithTheCursorAfterItsTextAndEscapeGoesBackToTheNote)
{
    EditorScreenFixture f;
    RZNoteEditorViewController *editor = f.present(0);
    ASSERT_TRUE(f.clickItem(editor->editButton()));
    ASSERT_TRUE(f.clickItem(editor->addFacetButton()));
    editor->editing()->facetAt(1)->setAllTextWithPlainText(QStringLiteral("second"));
    // The value of Kind serves as the row number, and the section is the facet's index.
    RZNoteEditorCell *textRow = editor->tableView()->cell(ns::IndexPath::indexPathForRow(int(Kind::Text), 0));
    ASSERT_TRUE(textRow);
    ASSERT_TRUE(f.driver->click(textRow));
    f.driver->step(1);
    auto *textEditor = qobject_cast<RZTextEditorViewController *>(f.navigation()->topViewController());
    ASSERT_TRUE(textEditor);
    QPlainTextEdit *text = textEditor->textView();
    // "a0" has two characters, so the position after the text is 2; the same count gives 6 for
    // "second".
    EXPECT_EQ(text->textCursor().position(), 2);
    ASSERT_TRUE(f.driver->type(QStringLiteral("textView"), QStringLiteral("!")));
    EXPECT_EQ(text->toPlainText(), "a0!");

    // Control with Down or Up steps between the facets, and the same text view stays in use, so
    // `text` remains valid throughout.
    ui::TestDriver::pressKey(text, Qt::Key_Down, Qt::ControlModifier);
    ASSERT_EQ(textEditor->facetIndex(), 1);
    EXPECT_EQ(text->textCursor().position(), 6);
    ASSERT_TRUE(f.driver->type(QStringLiteral("textView"), QStringLiteral("!")));
    EXPECT_EQ(text->toPlainText(), "second!");
    ui::TestDriver::pressKey(text, Qt::Key_Up, Qt::ControlModifier);
    ASSERT_EQ(textEditor->facetIndex(), 0);
    // The first facet now reads "a0!", three characters long, which shows that the typed mark
    // survived stepping away and back.
    EXPECT_EQ(text->textCursor().position(), 3);

    ui::TestDriver::pressKey(text, Qt::Key_Escape);
    f.driver->step(1);
    EXPECT_FALSE(ui::Presenter::shared().topAlert());
    EXPECT_TRUE(f.editorIsOpen());
    // Only the text editor was left: the note editor is on top again and still in its editing
    // state, with both typed marks in its rows.
    EXPECT_EQ(f.navigation()->topViewController(), editor);
    EXPECT_TRUE(editor->isEditing());
    EXPECT_EQ(f.shownText(editor, 0, Kind::Text), "a0!");
    EXPECT_EQ(f.shownText(editor, 1, Kind::Text), "second!");
}

// Each facet's text is broken between words, except one that holds a run without a space too
// long for that, which is broken anywhere; a paste of such a run breaks the text anywhere too.
// Broken between words, a megabyte of one word held the window up for minutes.
TEST(RZTextEditorViewController, ATextOfAVeryLongWordIsBrokenAnywhere)
{
    PanelFixture f;
    // Twice the limit, so that the word is too long whatever value the constant has.
    const QString word(2 * RZTextEditing::kLongestRunBrokenBetweenWords, QLatin1Char('w'));
    // The long word sits between two ordinary texts, so the wrap mode has to change on the way in
    // and change back on the way out.
    RZNote *note = f.note(f.c, { "some words", word, "more words" });
    auto *textEditor = new RZTextEditorViewController;
    textEditor->setNoteFacets(note->noteFacets());
    f.push(textEditor);
    QPlainTextEdit *text = textEditor->textView();
    const QTextOption::WrapMode expected[] = { QTextOption::WrapAtWordBoundaryOrAnywhere, QTextOption::WrapAnywhere,
        QTextOption::WrapAtWordBoundaryOrAnywhere };
    for (const QTextOption::WrapMode mode : expected) {
        // Names the facet's index in a failure message, as the same checks run for each of the
        // three.
        SCOPED_TRACE(textEditor->facetIndex());
        EXPECT_EQ(text->wordWrapMode(), mode);
        // The document carries a wrap mode in its own text option, so both it and the widget's
        // setting are checked.
        EXPECT_EQ(text->document()->defaultTextOption().wrapMode(), mode);
        // After the third facet this step has nowhere to go, so the paste below lands in "more
        // words".
        textEditor->showNextFacet();
    }
    QMimeData pasted;
    pasted.setText(word);
    textEditor->pasteMimeData(pasted);
    EXPECT_EQ(text->wordWrapMode(), QTextOption::WrapAnywhere);
    textEditor->writeText();
    // The word follows "more words" because the cursor stood after the text, and the paste adds a
    // line break at its end.
    EXPECT_EQ(note->noteFacets().at(2)->plainString(), QStringLiteral("more words") + word + QLatin1Char('\n'));
}

// Counts the notices of a changed role, so a test can tell one write from two or none.
struct RoleChanges : RZFacetRolesViewControllerDelegate {
    int changes = 0;
    void facetRolesViewControllerDidChangeFacetRole(RZFacetRolesViewController *) override { ++changes; }
};

// Follows a role through both ways of setting it on the phone: a picked row waits until the list
// is left, while a newly typed role is set at once.
TEST(RZFacetRolesViewController, OnThePhoneThePickIsSetOnGoingBackAndNewRolesAreTrimmed)
{
    PanelFixture f;
    RZNote *note = f.note(f.c, { "x", "y" });
    note->noteFacets().at(1)->setRole(QStringLiteral("back"));
    ASSERT_TRUE(f.save());
    RZNoteFacet *facet = note->noteFacets().first();
    auto *roles = new RZFacetRolesViewController;
    roles->setManagedObjectContext(f.context());
    roles->setNoteFacet(facet);
    RoleChanges changes;
    roles->setDelegate(&changes);
    f.push(roles);
    EXPECT_TRUE(roles->roles().contains("back"));
    // No role was selected before the push, so no row may carry the mark.
    for (int row = 0; row < roles->tableView()->numberOfRows(0); ++row)
        EXPECT_NE(roles->tableView()->cell(ns::IndexPath::indexPathForRow(row, 0)).accessory,
            ui::TableViewCell::Accessory::Checkmark);

    // Without the pad idiom a pick only changes the list's own selection, which is why the facet's
    // role is still empty until the pop.
    roles->chooseRow(int(roles->roles().indexOf("back")));
    EXPECT_TRUE(facet->role().isEmpty());
    f.stack->popViewController(false);
    EXPECT_EQ(facet->role(), "back");
    EXPECT_EQ(changes.changes, 1);

    // A second list for the same facet reports to the same counter, which therefore goes on from
    // 1.
    auto *again = new RZFacetRolesViewController;
    again->setManagedObjectContext(f.context());
    again->setNoteFacet(facet);
    // The list does not read the selection from the facet; it has to be told which role is the
    // current one.
    again->setSelectedRole(facet->role());
    again->setDelegate(&changes);
    f.stack->pushViewController(again, false);
    again->addRole();
    ASSERT_TRUE(again->addRoleDialog());
    auto *create = again->addRoleDialog()->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok);
    EXPECT_FALSE(create->isEnabled());
    // Setting the value by code emits the text change that enables the Create button, as typing
    // would.
    again->addRoleDialog()->setTextValue(QStringLiteral("  Hint\n"));
    EXPECT_TRUE(create->isEnabled());
    // Spaces alone give no role name, so the facet keeps "back" and no notice is sent.
    again->createRole(QStringLiteral("   "));
    EXPECT_EQ(facet->role(), "back");
    // Accepting the dialog passes the typed text on, and the spaces and line break round "Hint"
    // are cut off before it becomes a role.
    create->click();
    EXPECT_EQ(facet->role(), "Hint");
    // "back" stays in the list although this facet gave it up, because the note's second facet
    // still has it.
    EXPECT_EQ(again->roles(), (QStringList { "back", "Hint" }));
    EXPECT_EQ(changes.changes, 2);
}

// Keeps the template that was selected at each notice, read from the chooser at that moment.
struct TemplatePicks : RZTemplateViewControllerDelegate {
    QList<RZNoteTemplate *> picked;
    void templateViewControllerDidSelectTemplate(RZTemplateViewController *chooser) override
    {
        picked.append(chooser->selectedTemplate());
    }
};

// The second template starts out selected, so that the test can first move it, then delete it and
// see the selection go with it.
TEST(RZTemplateViewController, APickIsMarkedToldAndClosesAndCustomTemplatesStayAmongThemselves)
{
    PanelFixture f;
    RZNoteTemplate *first = RZTemplateMaking::insertTemplateFromNote(f.find("a0"), QStringLiteral("First"));
    RZNoteTemplate *second = RZTemplateMaking::insertTemplateFromNote(f.find("a1"), QStringLiteral("Second"));
    auto *chooser = new RZTemplateViewController;
    chooser->setLibrary(f.library.get());
    chooser->setSelectedTemplate(second);
    TemplatePicks picks;
    chooser->setDelegate(&picks);
    f.push(chooser);
    EXPECT_EQ(chooser->tableView()->headerTitle(0), "Custom");
    EXPECT_EQ(chooser->userTemplates(), (QList<RZNoteTemplate *> { first, second }));
    EXPECT_FALSE(chooser->builtinTemplates().isEmpty());
    // Pushed, not presented: no Cancel of its own.
    EXPECT_TRUE(chooser->navigationItem().leftBarButtonItems().isEmpty());

    // A drag into the built-in section snaps back; within the custom ones it reorders.
    chooser->tableView()->moveRow(ns::IndexPath::indexPathForRow(0, 0), ns::IndexPath::indexPathForRow(0, 1));
    EXPECT_EQ(chooser->userTemplates(), (QList<RZNoteTemplate *> { first, second }));
    // Moves the second custom template to the front, so `second` is now at row 0.
    chooser->moveTemplate(1, 0);
    EXPECT_EQ(chooser->userTemplates(), (QList<RZNoteTemplate *> { second, first }));
    // A built-in template offers no row actions, so it can't be deleted from its row.
    EXPECT_TRUE(chooser->tableView()->rowActions(ns::IndexPath::indexPathForRow(0, 1)).isEmpty());

    // Deleting the selected template leaves none selected.
    chooser->deleteTemplateAtRow(0);
    EXPECT_EQ(chooser->selectedTemplate(), nullptr);
    EXPECT_EQ(chooser->userTemplates(), QList<RZNoteTemplate *> { first });

    chooser->chooseRow(ns::IndexPath::indexPathForRow(0, 0));
    EXPECT_EQ(picks.picked, QList<RZNoteTemplate *> { first });
    EXPECT_EQ(chooser->tableView()->cell(ns::IndexPath::indexPathForRow(0, 0)).accessory,
        ui::TableViewCell::Accessory::Checkmark);
    // The chooser stays on top through the pause after the pick, with the mark showing, and goes
    // once kCloseDelay has passed.
    EXPECT_EQ(f.stack->topViewController(), chooser);
    f.driver->step(RZTemplateViewController::kCloseDelay);
    EXPECT_NE(f.stack->topViewController(), chooser);
}

// Puts counting overlays in place of the real ones for as long as it lives: `shown` is the number
// alive now, `texts` the captions of those made so far.
struct OverlayCount {
    struct Overlay : ui::ProgressOverlay {
        // An overlay counts itself in here and out in its destructor, so the count falls whenever
        // its owner drops it.
        explicit Overlay(int *shown)
            : shown(shown)
        {
            ++*shown;
        }
        ~Overlay() override { --*shown; }
        // Points at the count in the enclosing OverlayCount, which has to outlive the overlay.
        int *shown;
    };
    int shown = 0;
    QStringList texts;
    OverlayCount()
    {
        // The maker holds `this`, so it must not stay installed after this object is gone.
        ui::ProgressOverlay::setMaker([this](QWidget *, const QString &text) {
            texts.append(text);
            return std::make_unique<Overlay>(&shown);
        });
    }
    // An empty maker takes out the one that refers to this object.
    ~OverlayCount() { ui::ProgressOverlay::setMaker({}); }
};

// Makes a template from the note open in the editor, with both switches on, and follows the work
// through its two waits: kWorkDelay before it runs, then kOverlaySeconds until the overlay goes.
TEST(RZNewTemplateViewController, MakesTheTemplateUnderTheOverlayAppliesItAndNamesItForTheStack)
{
    PanelFixture f;
    OverlayCount overlays;
    auto *screen = new RZNewTemplateViewController;
    screen->setCasesController(f.shared);
    f.push(screen);
    // Without a note open in the editor there is nothing to make a template of.
    EXPECT_FALSE(screen->saveButton()->isEnabled());
    f.stack->popViewController(false);

    // Opens a note in the editor, which is what lets the second screen offer Save.
    f.controller->editNoteAtIndexPath(path(0, 1));
    // The role marks this note's layout, so it can be recognised on another note once the template
    // is applied there.
    f.find("a1")->noteFacets().first()->setRole(QStringLiteral("Term"));
    auto *again = new RZNewTemplateViewController;
    again->setCasesController(f.shared);
    f.stack->pushViewController(again, false);
    f.driver->step(0);
    ASSERT_TRUE(again->saveButton()->isEnabled());
    // The name is trimmed when the template is made, which the title "Terms" checks below.
    again->nameField()->setText(QStringLiteral("  Terms \n"));
    again->applyToNotesSwitch()->setChecked(true);
    again->makeStackTemplateSwitch()->setChecked(true);
    // At this point only the overlay is up; the template is made when kWorkDelay has passed.
    again->save();
    EXPECT_EQ(overlays.texts, QStringList { "Saving..." });
    EXPECT_EQ(overlays.shown, 1);
    f.driver->step(RZNewTemplateViewController::kWorkDelay);
    RZNoteTemplate *made = RZNoteTemplate::fetchUserCreatedTemplatesInManagedObjectContext(f.context()).value(0);
    ASSERT_TRUE(made);
    EXPECT_EQ(made->title(), "Terms");
    // The switch for the stack's template shows in the stack `a`, the switch for applying in a4, a
    // note that was not open.
    EXPECT_EQ(f.a->noteTemplate(), made);
    EXPECT_EQ(f.roles(f.find("a4")).first(), "Term");
    // Nothing is left unsaved in the context once the work has run.
    EXPECT_FALSE(f.context()->hasChanges());
    f.driver->step(RZNewTemplateViewController::kOverlaySeconds);
    EXPECT_EQ(overlays.shown, 0);
}

// Picks one of two templates and overwrites its layout with that of the note open in the editor.
TEST(RZModifyTemplateViewController, ModifyWaitsForAPickAndOverwritesTheLayout)
{
    PanelFixture f;
    RZNoteTemplate *first = RZTemplateMaking::insertTemplateFromNote(f.find("a0"), QStringLiteral("First"));
    RZTemplateMaking::insertTemplateFromNote(f.find("a0"), QStringLiteral("Second"));
    f.controller->editNoteAtIndexPath(path(0, 2));
    // This role exists only on the open note, so finding it on b0 later proves where the layout
    // came from.
    f.find("a2")->noteFacets().first()->setRole(QStringLiteral("Changed"));
    auto *modify = new RZModifyTemplateViewController;
    modify->setCasesController(f.shared);
    f.push(modify);
    EXPECT_FALSE(modify->modifyButton()->isEnabled());
    // Picks one row and then the other, to see that the mark moves and that the last pick is the
    // one modified.
    modify->chooseRow(1);
    modify->chooseRow(0);
    EXPECT_EQ(modify->checkmarkedRow(), 0);
    EXPECT_TRUE(modify->modifyButton()->isEnabled());
    modify->modify();
    // Applying the template to a note of another stack is how its new layout is read; the title
    // must be the old one.
    first->applyToNote(f.find("b0"));
    EXPECT_EQ(f.roles(f.find("b0")).first(), "Changed");
    EXPECT_EQ(first->title(), "First");
}

// Gives the stack a long-term scheduler and makes each prompt of the note due, so the reset has a
// visible state to undo.
TEST(RZStudyHistoryViewController, ResetScheduleAsksAndStartsTheScheduleAgain)
{
    PanelFixture f;
    f.a->setStudyScheduler(std::make_shared<RZLongTermStudyScheduler>());
    RZNote *note = f.find("a0");
    // Brings the prompts up to date first, so that the loop has them to mark as due.
    note->updateFacetPermutations();
    for (RZFacetPermutation *prompt : note->facetPermutations())
        prompt->setIsDueForStudy(true);
    auto *history = new RZStudyHistoryViewController;
    history->setNote(note);
    f.push(history);
    EXPECT_EQ(history->shownValue("Due for Study"), "Yes");
    ASSERT_TRUE(history->resetScheduleButton()->isEnabled());
    // The click only asks; the schedule starts again when Reset is pressed in the alert.
    history->resetScheduleButton()->click();
    ASSERT_TRUE(ui::Presenter::shared().topAlert());
    EXPECT_EQ(ui::Presenter::shared().topAlert()->title(), "Reset Schedule?");
    ASSERT_TRUE(ui::Presenter::shared().press("Reset"));
    EXPECT_FALSE(note->isDueForStudy());
}

// On the pad a panel hangs in a popover over the editor's window. A click outside it while
// the panel's work runs cuts nothing short.
struct PadPanelFixture : EditorScreenFixture {
    // Holds the pad idiom for the fixture's lifetime, so showPanel() takes its popover branch and
    // the panels their pad behaviour.
    const ui::IdiomScope pad { ui::Device::Idiom::Pad };

    // Opens the panel through the same function that the editor's screens share, anchored to a
    // small rectangle near the window's top left corner, far from where clickOutside() clicks.
    void show(ui::ViewController *panel)
    {
        rzeditor::showPanel(panel, rootScreen, QRect(10, 10, 20, 20), rootScreen->view());
        driver->step(0);
    }
    static bool popoverShows() { return !ui::Presenter::shared().popovers().isEmpty(); }
    // A click on the window beside the popover, and the time that the event loop then takes.
    void clickOutside()
    {
        ui::TestDriver::clickFromWindowSystem(rootScreen->view(), rootScreen->view()->rect().bottomRight());
        driver->step(0);
        // Objects given to deleteLater() wait for an event loop to delete them, so those deletions
        // are sent by hand; a QPointer to a panel then tells whether it survived.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

// Tries to close the popover before the work has run and again after it, while the overlay is
// still up; it must hold both times and close by itself at the end.
TEST(RZNewTemplateViewController, OnThePadAClickOutsideWhileSavingLeavesThePopoverUntilEveryNoteHasTheTemplate)
{
    PadPanelFixture f;
    OverlayCount overlays;
    f.controller->editNoteAtIndexPath(path(0, 1));
    f.find("a1")->noteFacets().first()->setRole(QStringLiteral("Term"));
    // Becomes null if the panel is destroyed, which the assertion after the click and Escape would
    // catch.
    const QPointer<RZNewTemplateViewController> screen = new RZNewTemplateViewController;
    screen->setCasesController(f.shared);
    f.show(screen);
    ASSERT_TRUE(f.popoverShows());
    screen->nameField()->setText(QStringLiteral("Terms"));
    screen->applyToNotesSwitch()->setChecked(true);
    screen->makeStackTemplateSwitch()->setChecked(true);
    screen->save();
    ASSERT_EQ(overlays.shown, 1);

    f.clickOutside();
    // Escape is the other way out of a popover and must be held off in the same way while the save
    // is pending.
    ui::TestDriver::pressKey(screen->nameField(), Qt::Key_Escape);
    ASSERT_TRUE(screen);
    EXPECT_TRUE(f.popoverShows());
    f.driver->step(RZNewTemplateViewController::kWorkDelay);
    // The work is done by now but the overlay still shows, so this click must not close the panel
    // either.
    f.clickOutside();
    EXPECT_TRUE(f.popoverShows());
    RZNoteTemplate *made = RZNoteTemplate::fetchUserCreatedTemplatesInManagedObjectContext(f.context()).value(0);
    ASSERT_TRUE(made);
    EXPECT_EQ(f.a->noteTemplate(), made);
    EXPECT_EQ(f.roles(f.find("a4")).first(), "Term");
    EXPECT_FALSE(f.context()->hasChanges());
    f.driver->step(RZNewTemplateViewController::kOverlaySeconds);
    EXPECT_EQ(overlays.shown, 0);
    // The popover goes only after a further pause that follows the overlay's end.
    f.driver->step(RZNewTemplateViewController::kDismissDelay);
    EXPECT_FALSE(f.popoverShows()) << "the panel closes itself once its work is done";
}

// Clicks outside within the pause that follows a pick: the popover closes at once, yet the role is
// still set when the pause ends.
TEST(RZFacetRolesViewController, OnThePadAPickJustBeforeAClickOutsideIsTheFacets)
{
    PadPanelFixture f;
    RZNote *note = f.note(f.c, { "x", "y" });
    note->noteFacets().at(1)->setRole(QStringLiteral("back"));
    ASSERT_TRUE(f.save());
    RZNoteFacet *facet = note->noteFacets().first();
    const QPointer<RZFacetRolesViewController> roles = new RZFacetRolesViewController;
    roles->setManagedObjectContext(f.context());
    roles->setNoteFacet(facet);
    RoleChanges changes;
    roles->setDelegate(&changes);
    f.show(roles);
    ASSERT_TRUE(f.popoverShows());

    // On the pad this starts the kCloseDelay pause; the facet is written when it ends.
    roles->chooseRow(int(roles->roles().indexOf("back")));
    f.clickOutside();
    EXPECT_FALSE(f.popoverShows());
    EXPECT_TRUE(facet->role().isEmpty()) << "the list closes first, then sets the role";
    // The delayed step still runs although the popover has gone, because the list is kept alive
    // until then.
    f.driver->step(RZFacetRolesViewController::kCloseDelay);
    EXPECT_EQ(facet->role(), "back");
    EXPECT_EQ(changes.changes, 1);
    // Lets the hold's release take effect, then carries out the deletion that was waiting for it.
    f.driver->step(0);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(roles) << "the list goes once its pick is set";
}

} // namespace
