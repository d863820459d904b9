/*
 * Drives the case chooser through its table, its confirming button and the navigation stack it is
 * pushed on. The fixture builds one small tree of groups and stacks, push() shows a chooser that
 * is already configured, and rows() turns the table into strings, so one comparison covers order,
 * indentation, permission and tick. The tests then check which kinds can be chosen, what becomes
 * of a preset case, and how the export screen is opened on each idiom.
 */
#include "exchange/screens/RZChooseCaseViewController.h"

#include "exchange/screens/ExchangeScreensTestSupport.h"
#include "exchange/screens/RZExportCaseViewController.h"
#include "model/RZSmartCase.h"
#include "platform/ui/IdiomScope.h"
#include "platform/ui/NavigationController.h"

#include <QAction>

using namespace exchangetest;

namespace
{

class ChooseCaseTest : public ExchangeScreenTest
{
protected:
    void SetUp() override
    {
        ExchangeScreenTest::SetUp();
        // Read depth first, the tree gives rows 0 to 4: Languages, French, Old, Latin, Maths, at
        // indentation 0, 1, 1, 2, 0. The tests address rows by these numbers, so adding a case
        // here shifts them.
        languages = addGroup(QStringLiteral("Languages"));
        french = addStack(QStringLiteral("French"), languages);
        old = addGroup(QStringLiteral("Old"), languages);
        latin = addStack(QStringLiteral("Latin"), old);
        maths = addStack(QStringLiteral("Maths"));
        // The smart case sorts after the last root case. No expected list contains "Recent", so a
        // smart case that reached the chooser's list would fail the row comparisons.
        auto *smart = context()->insertNewObject<RZSmartCase>(QStringLiteral("RZSmartCase"));
        smart->setTitle(QStringLiteral("Recent"));
        smart->setOrderPriority(rootUserCases().last()->orderPriority() + 1);
        save();
    }

    // A chooser pushed on the window's navigation stack, as the sync settings screen pushes it;
    // the one pushed before goes.
    RZChooseCaseViewController *push(
        bool collections, bool manuals, RZCase *selected = nullptr, const QString &buttonTitle = {})
    {
        navigation.popToRootViewController(false);
        auto *chooser = new RZChooseCaseViewController;
        // Everything is set before the push, so the chooser's first appearance already finds its
        // library, the permitted kinds and the preset case.
        chooser->setLibrary(library());
        chooser->setCanSelectCollectionCases(collections);
        chooser->setCanSelectManualCases(manuals);
        chooser->setSelectedCase(selected);
        chooser->setSelectionMadeButtonTitle(buttonTitle);
        return ScreenTestWindow::push(chooser);
    }

    // Each row as its indentation, its title, "-" when it cannot be chosen and "*" when ticked.
    static QStringList rows(RZChooseCaseViewController *chooser)
    {
        QStringList rows;
        ui::TableView *table = chooser->tableView();
        for (int row = 0; row < table->numberOfRows(0); ++row) {
            const ui::TableViewCell cell = table->cell(ns::IndexPath { 0, row });
            // The marks come in a fixed order, "-" before "*". A ticked French at level 1 reads "
            // French*", and a group Old that cannot be chosen reads " Old-".
            rows.append(QString(cell.indentationLevel, QLatin1Char(' ')) + cell.text + (cell.selectable ? "" : "-")
                + (cell.accessory == ui::TableViewCell::Accessory::Checkmark ? "*" : ""));
        }
        return rows;
    }

    RZCollectionCase *languages = nullptr;
    RZManualCase *french = nullptr;
    RZCollectionCase *old = nullptr;
    RZManualCase *latin = nullptr;
    RZManualCase *maths = nullptr;
};

TEST_F(ChooseCaseTest, ListsGroupsAndStacksInTreeOrderAndOnlyTheAllowedKindsCanBeChosen)
{
    const struct {
        bool collections;
        bool manuals;
        QStringList expected;
    } cases[] = {
        { true, true, { "Languages", " French", " Old", "  Latin", "Maths" } },
        { false, true, { "Languages-", " French", " Old-", "  Latin", "Maths" } },
        { true, false, { "Languages", " French-", " Old", "  Latin-", "Maths-" } },
    };
    // Each round pushes a new chooser with no preset, so a choice made in one round cannot carry
    // over into the next.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.expected.join(',').toStdString());
        RZChooseCaseViewController *chooser = push(c.collections, c.manuals);
        EXPECT_EQ(rows(chooser), c.expected);
        // A row that cannot be chosen stays unchosen, by a click as by a call.
        for (int row = 0; row < c.expected.size(); ++row) {
            // The expected strings also say which rows to try: with only stacks allowed these are
            // rows 0 and 2, the groups Languages and Old.
            if (!c.expected.at(row).endsWith('-'))
                continue;
            chooser->tableView()->tapRow(ns::IndexPath { 0, row });
            chooser->chooseRow(row);
            EXPECT_EQ(chooser->selectedCase(), nullptr);
        }
        EXPECT_FALSE(chooser->shareButton()->isEnabled());
    }
}

TEST_F(ChooseCaseTest, ThePresetCaseIsTickedWhileItMayBeChosenAndTheButtonFollowsTheChoice)
{
    RZChooseCaseViewController *chooser = push(true, true, french, QStringLiteral("Share"));
    EXPECT_EQ(rows(chooser), (QStringList { "Languages", " French*", " Old", "  Latin", "Maths" }));
    EXPECT_EQ(chooser->shareButton()->text(), "Share");
    EXPECT_TRUE(chooser->shareButton()->isEnabled());

    // Row 4 is Maths. The tick moves there from French, while the table keeps no selected row, so
    // the tick alone shows the choice.
    chooser->tableView()->tapRow(ns::IndexPath { 0, 4 });
    EXPECT_EQ(chooser->selectedCase(), maths);
    EXPECT_EQ(rows(chooser), (QStringList { "Languages", " French", " Old", "  Latin", "Maths*" }));
    EXPECT_TRUE(chooser->tableView()->indexPathsForSelectedRows().isEmpty());

    // A group where only stacks may be chosen.
    chooser = push(false, true, old);
    // The preset is dropped rather than kept without a tick, which also leaves the button
    // disabled.
    EXPECT_EQ(chooser->selectedCase(), nullptr);
    EXPECT_EQ(chooser->shareButton()->text(), "Done");
    EXPECT_FALSE(chooser->shareButton()->isEnabled());

    // A case that is no longer there when the chooser shows again.
    chooser = push(true, true, maths);
    context()->deleteObject(maths);
    save();
    // These two pairs of calls hide the chooser and show it again without touching the navigation
    // stack.
    chooser->beginAppearanceTransition(false);
    chooser->endAppearanceTransition();
    chooser->beginAppearanceTransition(true);
    chooser->endAppearanceTransition();
    EXPECT_EQ(chooser->selectedCase(), nullptr);
    EXPECT_EQ(rows(chooser), (QStringList { "Languages", " French", " Old", "  Latin" }));
    EXPECT_FALSE(chooser->shareButton()->isEnabled());
}

TEST_F(ChooseCaseTest, SharingPushesTheExportScreenOnThePadAndPresentsItOnThePhone)
{
    {
        // The idiom holds for the enclosing block only, so the phone case below starts with its
        // own.
        const ui::IdiomScope pad(ui::Device::Idiom::Pad);
        RZChooseCaseViewController *chooser = push(true, true, latin, QStringLiteral("Share"));
        // This goes through the button in the navigation bar, while the phone case calls share()
        // directly.
        ASSERT_TRUE(driver->click(navigation.navigationBar()->findChild<QWidget *>("shareButton")));
        auto *exporter = qobject_cast<RZExportCaseViewController *>(top());
        ASSERT_NE(exporter, nullptr);
        EXPECT_EQ(exporter->kase(), latin);
        EXPECT_EQ(exporter->library(), library());
        // Back leads to the chooser; there is nothing to close.
        EXPECT_TRUE(exporter->navigationItem().leftBarButtonItems().isEmpty());
        EXPECT_EQ(navigation.backButtonTitle(), chooser->title());
    }
    {
        const ui::IdiomScope phone(ui::Device::Idiom::Phone);
        RZChooseCaseViewController *chooser = push(true, true, languages);
        chooser->share();
        auto *presented = qobject_cast<ui::NavigationController *>(chooser->presentedViewController());
        ASSERT_NE(presented, nullptr);
        auto *exporter = qobject_cast<RZExportCaseViewController *>(presented->topViewController());
        ASSERT_NE(exporter, nullptr);
        EXPECT_EQ(exporter->kase(), languages);
        EXPECT_EQ(exporter->library(), library());
        EXPECT_EQ(exporter->navigationItem().leftBarButtonItems().size(), 1);
        // The exporter is alone in its navigation controller, so done() dismisses that controller
        // instead of popping a screen.
        exporter->done();
        EXPECT_EQ(chooser->presentedViewController(), nullptr);
    }
}

} // namespace
