#include "browse/screens/BrowseScreensTestSupport.h"
#include "browse/screens/RZCasesTableViewCell.h"
#include "browse/screens/RZCasesViewController.h"
#include "browse/screens/RZManualCaseViewController.h"
#include "browse/screens/RZMoveNotesViewController.h"
#include "browse/screens/RZNotesViewController.h"
#include "model/RZScheduleManager.h"
#include "platform/ui/Fade.h"
#include "platform/ui/KeyboardFocus.h"
#include "platform/ui/RZRadioListViewController.h"

#include <QApplication>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPropertyAnimation>
#include <QVariantAnimation>

namespace
{

TEST(RZCasesViewController, CountAndStatusTexts)
{
    const struct {
        qint64 count;
        QString text;
    } counts[] = { { 0, "" }, { 1, "1" }, { 9999, "9999" }, { 10000, "Lots" }, { 250000, "Lots" } };
    for (const auto &testCase : counts)
        EXPECT_EQ(RZCasesViewController::countText(testCase.count), testCase.text) << testCase.count;

    const struct {
        qsizetype stacks;
        qsizetype groups;
        QString text;
    } statuses[] = {
        { 0, 0, "No Stacks" },
        { 1, 0, "1 Stack" },
        { 3, 0, "3 Stacks" },
        { 0, 1, "1 Group" },
        { 0, 2, "2 Groups" },
        { 2, 1, "2 Stacks, 1 Group" },
        { 1, 4, "1 Stack, 4 Groups" },
    };
    for (const auto &testCase : statuses) {
        EXPECT_EQ(RZCasesViewController::statusText(testCase.stacks, testCase.groups), testCase.text)
            << testCase.stacks << " " << testCase.groups;
    }
}

// A, B and C are stacks (A holds five notes, two due); G a group holding stack D and the
// smart case S; the root ends with a user smart case F.
struct CasesFixture : BrowseScreensFixture {
    RZCollectionCase *g = group("G");
    RZManualCase *d = stack("D", g);
    RZSmartCase *s = smartCase("S", "isFlagged == YES", g);
    RZSmartCase *f = smartCase("F", "isFlagged == YES");
    RZCasesViewController *list = qobject_cast<RZCasesViewController *>(rootScreen);

    CasesFixture()
        : BrowseScreensFixture(Shown::Later, new RZCasesViewController)
    {
        notes(d, "d", 2);
        makeDue(find("a0"));
        makeDue(find("a1"));
        EXPECT_TRUE(save());
        list->setCasesController(shared);
        show(QSize(420, 700));
        settle();
    }

    QStringList rowTitles(RZCasesViewController *of = nullptr)
    {
        RZCasesViewController *shown = of ? of : list;
        QStringList titles;
        ui::TableView *table = shown->tableView();
        for (int row = 0; row < table->numberOfRows(0); ++row)
            titles.append(table->cell(ns::IndexPath::indexPathForRow(row, 0)).text);
        return titles;
    }
    QStringList rootUserTitles() const { return titles(RZCase::rootUserCasesInManagedObjectContext(context())); }
    RZCase *root(const QString &title) const
    {
        for (RZCase *aCase : RZCase::rootUserCasesInManagedObjectContext(context())) {
            if (aCase->title() == title)
                return aCase;
        }
        return nullptr;
    }
};

const QStringList kStandardTitles
    = { "All Notes", "Due for Study", "Flagged", "Recently Incorrect", "Loose Notes", "Trash" };

TEST(RZCasesViewController, RowsCountsAndStatusLineOfTheRootListAndOfAGroup)
{
    CasesFixture f;
    EXPECT_EQ(f.rowTitles(), kStandardTitles + QStringList({ "A", "B", "C", "G", "F" }));
    EXPECT_EQ(f.list->numberOfStandardRows(), 6);
    EXPECT_EQ(f.list->title(), "Library");
    // Smart cases count with the stacks.
    EXPECT_EQ(f.list->statusLabelText(), "4 Stacks, 1 Group");
    EXPECT_EQ(f.driver->find<QLabel>("statusLabel")->text(), "4 Stacks, 1 Group");

    // "All Notes" counts every note; other rows their due notes, nothing for none. Counts of
    // the saved library are made in the background and come in later; counts that unsaved
    // changes of the main context bear on are made at once.
    const QList<RZCase *> &rows = f.list->cases();
    for (RZCase *aCase : rows)
        aCase->clearCounts();
    for (RZCase *aCase : { rows.at(0), static_cast<RZCase *>(f.a), static_cast<RZCase *>(f.b) })
        f.list->countTextForCase(aCase);
    EXPECT_TRUE(f.list->isCounting());
    ASSERT_TRUE(f.pump([&] { return !f.list->isCounting(); }));
    EXPECT_EQ(f.list->countTextForCase(rows.at(0)), "10");
    EXPECT_EQ(f.list->countTextForCase(f.a), "2");
    EXPECT_EQ(f.list->countTextForCase(f.b), "");
    EXPECT_FALSE(f.list->isCounting());
    f.note(f.b, { "new" });
    rows.at(0)->clearCounts();
    EXPECT_EQ(f.list->countTextForCase(rows.at(0)), "11");
    EXPECT_FALSE(f.list->isCounting());

    auto *child = new RZCasesViewController;
    child->setParentCollectionCase(f.g);
    child->setCasesController(f.shared);
    f.navigation.pushViewController(child, false);
    EXPECT_EQ(f.rowTitles(child), (QStringList { "D", "S" }));
    EXPECT_EQ(child->numberOfStandardRows(), 0);
    EXPECT_EQ(child->title(), "G");
    EXPECT_EQ(child->statusLabelText(), "2 Stacks");
    // A group's list makes the group the controller's root case.
    EXPECT_EQ(f.controller->rootCases(), QList<RZCase *> { f.g });
}

TEST(RZCasesViewController, NewCasesComeAfterTheLastAndAreNamedThroughTheTitlePrompt)
{
    CasesFixture f;
    ASSERT_TRUE(f.clickToolbarItem("addCaseButton"));
    const auto sheet = ui::Presenter::shared().topAlert();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->title(), "Add a collection");
    EXPECT_EQ(sheet->buttonTitles(), (QStringList { "Stack of Notes", "Group of Stacks", "Cancel" }));
    ASSERT_TRUE(ui::Presenter::shared().press("Stack of Notes"));

    // No settings screen is built in: the list asks for the title itself.
    auto *prompt = f.driver->find<QInputDialog>("caseTitleDialog");
    ASSERT_TRUE(prompt);
    prompt->setTextValue("  Verbs ");
    prompt->accept();
    EXPECT_EQ(f.rootUserTitles(), (QStringList { "A", "B", "C", "G", "F", "Verbs" }));
    EXPECT_EQ(f.rowTitles().last(), "Verbs");
    auto *verbs = dynamic_cast<RZManualCase *>(f.root("Verbs"));
    ASSERT_TRUE(verbs);
    EXPECT_TRUE(verbs->userCanEdit());
    EXPECT_TRUE(verbs->noteTemplate());
    EXPECT_EQ(f.list->statusLabelText(), "5 Stacks, 1 Group");

    // In a group's list a new group becomes the group's last child.
    auto *child = new RZCasesViewController;
    child->setParentCollectionCase(f.g);
    child->setCasesController(f.shared);
    f.navigation.pushViewController(child, false);
    RZCollectionCase *inner = child->addCollectionCase();
    ASSERT_TRUE(inner);
    EXPECT_EQ(f.g->orderedCases().last(), inner);
    EXPECT_EQ(child->cases().last(), inner);
    EXPECT_TRUE(f.save());
}

TEST(RZCasesViewController, RowsMoveAmongTheUserRowsOnly)
{
    CasesFixture f;
    f.list->setEditing(true);
    ui::TableView *table = f.list->tableView();
    const auto row = [](int r) { return ns::IndexPath::indexPathForRow(r, 0); };
    // The standard rows neither move nor take a row dragged above them.
    EXPECT_FALSE(table->moveRow(row(2), row(8)));
    ASSERT_TRUE(table->moveRow(row(10), row(1)));
    EXPECT_EQ(f.rootUserTitles(), (QStringList { "F", "A", "B", "C", "G" }));
    ASSERT_TRUE(table->moveRow(row(6), row(10)));
    EXPECT_EQ(f.rootUserTitles(), (QStringList { "A", "B", "C", "G", "F" }));
    ASSERT_TRUE(table->moveRow(row(7), row(8)));
    EXPECT_EQ(f.rootUserTitles(), (QStringList { "A", "C", "B", "G", "F" }));
    EXPECT_EQ(f.rowTitles(), kStandardTitles + QStringList({ "A", "C", "B", "G", "F" }));

    // While editing, the standard rows cannot be chosen.
    const std::optional<ns::IndexPath> chosen = table->indexPathForSelectedRow();
    f.list->chooseRow(1);
    EXPECT_EQ(table->indexPathForSelectedRow(), chosen);
    EXPECT_TRUE(f.save());
}

TEST(RZCasesViewController, DeletingAGroupTrashesEveryNoteBelowItAndLeavesNoCaseWithoutItsParent)
{
    CasesFixture f;
    RZCollectionCase *h = f.group("H", f.g);
    RZManualCase *e = f.stack("E", h);
    f.notes(e, "e", 3);
    f.g->addCase(f.flagged);
    ASSERT_TRUE(f.save());
    f.list->reloadView();
    const int row = int(f.list->cases().indexOf(f.g));
    ASSERT_GT(row, 5);

    ASSERT_TRUE(f.list->tableView()->performRowAction(ns::IndexPath::indexPathForRow(row, 0), "Delete"));
    // It asks first, naming what goes: the user's group and stacks below it, not the built-in
    // case, and every note below it; a smart case counts among the stacks, as in the status line.
    ASSERT_TRUE(ui::Presenter::shared().topAlert());
    EXPECT_EQ(ui::Presenter::shared().topAlert()->title(), "Move \u201cG\u201d to the Trash?");
    EXPECT_EQ(ui::Presenter::shared().topAlert()->message(), "Its 1 group, 3 stacks and 5 notes go to the Trash.");
    ASSERT_TRUE(ui::Presenter::shared().press("Move to Trash"));
    for (const QString text : { "d0", "d1", "e0", "e2" }) {
        ASSERT_TRUE(f.find(text)) << qPrintable(text);
        EXPECT_TRUE(f.find(text)->isTrash()) << qPrintable(text);
        EXPECT_EQ(f.storeOf(text), f.library->localStore()) << qPrintable(text);
    }
    EXPECT_FALSE(f.find("a0")->isTrash());
    EXPECT_TRUE(f.save());

    // Every case left either is a root case or names a group that exists.
    QSet<QString> groups;
    QList<ns::ManagedObject *> all;
    for (const QString &entity : { RZManualCase::kEntityName, RZCollectionCase::kEntityName, RZSmartCase::kEntityName })
        all += rz::fetchObjectsForEntityWithName(*f.context(), entity);
    ASSERT_GT(all.size(), 10);
    for (ns::ManagedObject *object : all)
        groups.insert(static_cast<RZCase *>(object)->uniqueId());
    for (ns::ManagedObject *object : all) {
        auto *aCase = static_cast<RZCase *>(object);
        EXPECT_TRUE(aCase->collectionIdentifier().isEmpty() || groups.contains(aCase->collectionIdentifier()))
            << qPrintable(aCase->title());
        EXPECT_NE(aCase->title(), "E");
        EXPECT_NE(aCase->title(), "H");
    }
    // The built-in case that sat in the group is back at the root, still listed.
    EXPECT_FALSE(f.flagged->isDeleted());
    EXPECT_FALSE(f.flagged->collection());
    EXPECT_EQ(f.rowTitles(), kStandardTitles + QStringList({ "A", "B", "C", "F" }));
    EXPECT_EQ(f.list->statusLabelText(), "4 Stacks");
    // Standard rows offer no actions at all.
    EXPECT_TRUE(f.list->tableView()->rowActions(ns::IndexPath::indexPathForRow(5, 0)).isEmpty());
}

TEST(RZCasesViewController, ChoosingAStackShowsItsNotesBesideOrPushesThem)
{
    CasesFixture f;
    PostedRecorder selections(RZCaseSelectionDidChangeNotification);

    ui::Device::setUserInterfaceIdiom(ui::Device::Idiom::Pad);
    f.driver->window()->resize(1000, 700);
    f.list->chooseRow(2);
    EXPECT_EQ(selections.count(), 1);
    EXPECT_EQ(f.controller->rootCases(), QList<RZCase *> { f.flagged });
    EXPECT_EQ(f.navigation.viewControllers().size(), 1);

    ui::Device::setUserInterfaceIdiom(ui::Device::Idiom::Phone);
    f.list->chooseRow(6);
    EXPECT_EQ(selections.count(), 1);
    EXPECT_EQ(f.controller->rootCases(), QList<RZCase *> { f.a });
    auto *notes = qobject_cast<RZNotesViewController *>(f.navigation.topViewController());
    ASSERT_TRUE(notes);
    EXPECT_EQ(notes->casesController(), f.shared);

    // Back on the root list the chosen stack stays the one root case.
    f.navigation.popViewController(false);
    EXPECT_EQ(f.controller->rootCases(), QList<RZCase *> { f.a });

    f.list->chooseRow(9);
    auto *child = qobject_cast<RZCasesViewController *>(f.navigation.topViewController());
    ASSERT_TRUE(child);
    EXPECT_EQ(child->parentCollectionCase(), f.g);
    EXPECT_EQ(f.navigation.backButtonTitle(), "Library");
}

TEST(RZCasesViewController, SheetsAndSettingsOfferOnlyWhatIsBuiltIn)
{
    CasesFixture f;
    ui::Device::setUserInterfaceIdiom(ui::Device::Idiom::Phone);
    f.list->showActions();
    EXPECT_EQ(ui::Presenter::shared().topAlert()->buttonTitles(), (QStringList { "Cancel", "Refresh All Due" }));
    ui::Presenter::shared().press("Cancel");

    ui::Storyboard::registerViewController(
        RZBrowseStoryboardNames::Sharing, RZBrowseStoryboardNames::ShareCase, [] { return new ui::ViewController; });
    f.list->showActions();
    // Sharing a group is offered inside a group only.
    EXPECT_EQ(ui::Presenter::shared().topAlert()->buttonTitles(), (QStringList { "Cancel", "Refresh All Due" }));
    ui::Presenter::shared().press("Cancel");
    f.list->chooseRow(9);
    auto *child = qobject_cast<RZCasesViewController *>(f.navigation.topViewController());
    ASSERT_TRUE(child);
    child->showActions();
    EXPECT_EQ(ui::Presenter::shared().topAlert()->buttonTitles(),
        (QStringList { "Cancel", "Share Group", "Refresh All Due" }));
    ui::Presenter::shared().press("Cancel");
    ui::Device::setUserInterfaceIdiom(ui::Device::Idiom::Pad);
    child->showActions();
    EXPECT_EQ(ui::Presenter::shared().topAlert()->buttonTitles(), (QStringList { "Cancel", "Refresh All Due" }));
    ui::Presenter::shared().press("Cancel");
    f.navigation.popViewController(false);

    // A stack's settings: offered once its screen is registered, handed the stack and the
    // controller, and followed by the did-finish notice when the list is back.
    const ns::IndexPath stackRow = ns::IndexPath::indexPathForRow(6, 0);
    const auto titles = [&] {
        QStringList found;
        for (const ui::TableRowAction &action : f.list->tableView()->rowActions(stackRow))
            found.append(action.title);
        return found;
    };
    EXPECT_EQ(titles(), (QStringList { "Rename", "Delete" }));
    ui::Storyboard::registerViewController(RZBrowseStoryboardNames::Cases, RZBrowseStoryboardNames::ManualCaseSettings,
        [] { return new RecordingScreen; });
    EXPECT_EQ(titles(), (QStringList { "Settings", "Rename", "Delete" }));
    PostedRecorder finished(RZCaseEditingDidFinishNotification);
    ASSERT_TRUE(f.list->tableView()->performRowAction(stackRow, "Settings"));
    auto *settings = dynamic_cast<RecordingScreen *>(f.navigation.topViewController());
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->editedCase, f.a);
    EXPECT_EQ(settings->casesController, f.shared);
    EXPECT_TRUE(f.list->isEditingCaseSettings());
    f.navigation.popViewController(false);
    EXPECT_EQ(finished.count(), 1);
    EXPECT_FALSE(f.list->isEditingCaseSettings());
}

// With the settings screens built in, what the lists hand over reaches the real screens: a
// stack's settings get the stack and the controller, and the notes list of a stack opens the
// move-notes screen of its own storyboard and, once the move is done, shows what stayed.
TEST(RZCasesViewController, TheRegisteredSettingsAndMoveScreensGetWhatTheListsHandThem)
{
    CasesFixture f;
    RZRegisterBrowseSettingsStoryboards();
    ui::Device::setUserInterfaceIdiom(ui::Device::Idiom::Phone);
    const ns::IndexPath stackRow = ns::IndexPath::indexPathForRow(6, 0);
    ASSERT_TRUE(f.list->tableView()->performRowAction(stackRow, "Settings"));
    auto *settings = qobject_cast<RZManualCaseViewController *>(f.navigation.topViewController());
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->manualCase(), f.a);
    EXPECT_EQ(settings->casesController(), f.shared);
    f.navigation.popViewController(false);

    f.list->chooseRow(stackRow.row());
    auto *notes = qobject_cast<RZNotesViewController *>(f.navigation.topViewController());
    ASSERT_TRUE(notes);
    ASSERT_TRUE(f.pump([&] { return !notes->isLoadingMore() && !f.controller->hasActiveLoads(); }));
    const auto rowTexts = [notes] {
        QStringList texts;
        for (int row = 0; row < notes->tableView()->numberOfRows(0); ++row)
            texts.append(notes->tableView()->cell(ns::IndexPath::indexPathForRow(row, 0)).text);
        return texts;
    };
    const QStringList before = rowTexts();
    ASSERT_EQ(before.size(), 5);
    EXPECT_EQ(notes->noteCountText(), "5 notes (2 due)");
    notes->setEditing(true);
    notes->tableView()->tapRow(ns::IndexPath::indexPathForRow(0, 0));
    ASSERT_TRUE(f.clickToolbarItem(notes->moveItem()->objectName()));
    auto *move = qobject_cast<RZMoveNotesViewController *>(notes->presentedViewController());
    ASSERT_TRUE(move);
    EXPECT_EQ(move->casesController(), f.shared);
    EXPECT_FALSE(move->copyNotes());

    const int rowOfB = int(move->cases().indexOf(f.b));
    ASSERT_TRUE(move->canSelectRow(rowOfB));
    move->chooseRow(rowOfB);
    f.driver->step(RZMoveNotesViewController::kDismissDelay);
    EXPECT_EQ(f.b->countOfNotes(), 4);
    EXPECT_EQ(rowTexts(), before.mid(1));
    EXPECT_EQ(notes->noteCountText(), "4 notes (1 due)");
    EXPECT_FALSE(notes->isEditing());
}

TEST(RZCasesViewController, RefreshAllDueRunsUnderTheOverlayUntilTwoSecondsAfterTheUpdate)
{
    CasesFixture f;
    OverlayRecorder overlays;
    // Counted from before the refresh starts: its work may end, and its notice go out, while
    // the clock is stepped below.
    int updates = 0;
    const ns::NotificationObservation counting = ns::NotificationCenter::defaultCenter().addObserver(
        RZDueNotesDidUpdateNotification, nullptr, [&](const ns::Notification &) { ++updates; });
    f.list->showActions();
    ASSERT_TRUE(ui::Presenter::shared().press("Refresh All Due"));
    f.driver->step(0.49);
    EXPECT_TRUE(overlays.texts.isEmpty()) << "half a second after the sheet";
    f.driver->step(0.01);
    EXPECT_EQ(overlays.texts, QStringList { "Refreshing Due Notes..." });
    EXPECT_EQ(overlays.hosts, QList<QWidget *> { f.navigation.view() });
    EXPECT_TRUE(f.list->isRefreshingDueNotes());
    // Another request while one runs starts nothing.
    f.list->updateAllDueNotes();
    EXPECT_EQ(overlays.shown, 1);

    RZScheduleManager *manager = RZScheduleManager::sharedDueNotesManagerInManagedObjectContext(f.context());
    ASSERT_TRUE(manager);
    ASSERT_TRUE(f.pump([&] { return updates > 0 && !manager->isUpdatingDueStatusOfAllNotes(); }));
    EXPECT_EQ(overlays.hidden, 0);
    f.driver->step(RZCasesViewController::kRefreshOverlaySeconds - 0.01);
    EXPECT_EQ(overlays.hidden, 0);
    f.driver->step(0.01);
    EXPECT_EQ(overlays.hidden, 1);
    EXPECT_FALSE(f.list->isRefreshingDueNotes());
}

TEST(RZCasesViewController, TheDueRowShowsRunningDotsWhileTheDueFlagsAreWorkedOut)
{
    CasesFixture f;
    ns::NotificationCenter &center = ns::NotificationCenter::defaultCenter();
    center.post(RZDueNotesWillUpdateNotification);
    ASSERT_TRUE(f.list->isDueCellActive());
    auto *cell = f.list->tableView()->findChild<RZCasesTableViewCell *>();
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->activeRow(), 1) << "the row of \"Due for Study\"";
    QVariantAnimation *dots = cell->activityAnimation();
    ASSERT_TRUE(dots);
    EXPECT_EQ(dots->state(), QAbstractAnimation::Running);
    EXPECT_EQ(dots->duration(), 1000);
    EXPECT_EQ(dots->loopCount(), -1);
    const int frames[] = { 0, 1, 2 };
    for (int frame : frames) {
        dots->setCurrentTime(frame * 1000 / 3 + 10);
        EXPECT_EQ(cell->activityFrame(), frame);
    }

    center.post(RZDueNotesDidUpdateNotification);
    EXPECT_FALSE(f.list->isDueCellActive());
    EXPECT_FALSE(cell->activityAnimation() && cell->activityAnimation()->state() == QAbstractAnimation::Running);

    // Not on screen, the row is left as it is.
    f.list->view()->hide();
    f.list->setDueCellActive(true);
    EXPECT_FALSE(f.list->isDueCellActive());
}

// A selected row is highlighted across its whole width, under its count too.
TEST(RZCasesViewController, TheSelectionSpansTheWholeRowWithItsCount)
{
    CasesFixture f;
    ui::TableView *table = f.list->tableView();
    table->selectRow(ns::IndexPath::indexPathForRow(0, 0));
    const QRect row = table->visualRect(table->model()->index(0, 0, table->model()->index(0, 0)));
    ASSERT_FALSE(row.isEmpty());
    const QImage image = table->viewport()->grab().toImage();
    // Beside the title, where the highlight always was, and at both ends of the row, inside
    // the ring of the row the keys are on.
    const QColor highlight = image.pixelColor(row.left() + 12, row.top() + 6);
    EXPECT_NE(highlight, table->palette().color(QPalette::Base));
    for (const int x : { row.left() + 5, row.right() - 6 })
        EXPECT_EQ(image.pixelColor(x, row.top() + 6), highlight) << x << " of " << row.right();
}

TEST(RZCasesViewController, TheExplanationOfAnEmptyGroupFadesIn)
{
    CasesFixture f;
    RZCollectionCase *empty = f.group("Empty");
    ASSERT_TRUE(f.save());
    auto *child = new RZCasesViewController;
    child->setParentCollectionCase(empty);
    child->setCasesController(f.shared);
    f.navigation.pushViewController(child, false);
    child->reloadView();
    auto *explanation = child->view()->findChild<QWidget *>("casesExplanation");
    ASSERT_TRUE(explanation);
    QPropertyAnimation *fade = ui::runningFade(explanation);
    ASSERT_TRUE(fade);
    EXPECT_EQ(fade->state(), QAbstractAnimation::Running);
    EXPECT_EQ(fade->duration(), 300);
    EXPECT_EQ(ui::opacity(explanation), 0.0);
    fade->setCurrentTime(fade->totalDuration());
    EXPECT_EQ(ui::opacity(explanation), 1.0);
}

} // namespace

namespace
{

// The library list by keys, in both windows: F2 renames the stack the keys are on, the Menu key
// opens its menu beside it, and Ctrl+Shift+N opens the Add sheet at the Add button, whose new
// group takes what the user types as its name.
TEST(RZCasesViewController, TheListsKeysRenameAndOpenTheirMenusWhereTheUserIs)
{
    for (const ui::Device::Idiom idiom : { ui::Device::Idiom::Pad, ui::Device::Idiom::Phone }) {
        SCOPED_TRACE(idiom == ui::Device::Idiom::Pad ? "pad" : "phone");
        CasesFixture f;
        ui::Device::setUserInterfaceIdiom(idiom);
        RZRegisterBrowseSettingsStoryboards();
        f.driver->window()->activateWindow();
        f.settle();
        ui::TableView *table = f.list->tableView();
        table->setFocus(Qt::TabFocusReason);
        const auto key = [&f](int pressed, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
            ASSERT_TRUE(ui::TestDriver::typeKey(pressed, modifiers));
            f.settle();
        };
        const auto focusedRow = [table] {
            const std::optional<ns::IndexPath> row = table->indexPathForFocusedRow();
            return row ? table->cell(*row).text : QString();
        };
        key(Qt::Key_Home);
        while (focusedRow() != QLatin1String("B") && focusedRow() != QLatin1String("F"))
            key(Qt::Key_Down);
        ASSERT_EQ(focusedRow(), "B");

        // F2: the title's prompt, typed into and taken by Return.
        key(Qt::Key_F2);
        auto *prompt = f.driver->find<QInputDialog>("caseTitleDialog");
        ASSERT_TRUE(prompt);
        EXPECT_EQ(prompt->textValue(), "B");
        key(Qt::Key_A, Qt::ControlModifier);
        for (const int letter : { Qt::Key_V, Qt::Key_E, Qt::Key_R, Qt::Key_B, Qt::Key_S })
            key(letter);
        key(Qt::Key_Return);
        EXPECT_TRUE(f.root("verbs"));
        EXPECT_EQ(f.rowTitles().at(7), "verbs");
        f.driver->window()->activateWindow();
        f.settle();
        ASSERT_EQ(ui::TestDriver::keyReceiver(), table);
        EXPECT_EQ(focusedRow(), "verbs");

        // The Menu key: the row's actions, from below the row.
        ASSERT_TRUE(ui::TestDriver::pressMenuKey());
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        ASSERT_TRUE(menu);
        EXPECT_EQ(menu->objectName(), "rowActions");
        const QModelIndex row = table->model()->index(7, 0, table->model()->index(0, 0));
        const QRect rowOnScreen(
            table->viewport()->mapToGlobal(table->visualRect(row).topLeft()), table->visualRect(row).size());
        EXPECT_LE(std::abs(menu->geometry().top() - rowOnScreen.bottom()), 2);
        key(Qt::Key_Escape);

        // Ctrl+Shift+N: the sheet over the Add button, not the middle of the list.
        key(Qt::Key_N, Qt::ControlModifier | Qt::ShiftModifier);
        ASSERT_TRUE(ui::Presenter::shared().topAlert());
        EXPECT_EQ(ui::Presenter::shared().topAlert()->title(), "Add a collection");
        auto *sheet = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        ASSERT_TRUE(sheet);
        QWidget *add = ui::buttonShowing(f.list->addCaseItem());
        ASSERT_TRUE(add);
        EXPECT_TRUE(sheet->geometry().contains(add->mapToGlobal(add->rect().center())));
        // Opened by keys, it shows them on its first choice; the second is a group, whose name
        // field has the keys.
        ASSERT_TRUE(sheet->activeAction());
        EXPECT_EQ(sheet->activeAction()->text(), "Stack of Notes");
        key(Qt::Key_Down);
        key(Qt::Key_Return);
        ASSERT_NE(f.navigation.topViewController(), f.list);
        auto *name = qobject_cast<QLineEdit *>(ui::TestDriver::keyReceiver());
        ASSERT_TRUE(name);
        EXPECT_EQ(name->objectName(), "nameField");
        for (const int letter : { Qt::Key_W, Qt::Key_O, Qt::Key_R, Qt::Key_D, Qt::Key_S })
            key(letter);
        key(Qt::Key_Left, Qt::AltModifier);
        EXPECT_EQ(f.navigation.topViewController(), f.list);
        EXPECT_TRUE(dynamic_cast<RZCollectionCase *>(f.root("words")));
    }
}

} // namespace
