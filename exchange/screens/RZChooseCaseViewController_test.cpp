#include "exchange/screens/RZChooseCaseViewController.h"

#include "exchange/screens/ExchangeScreensTestSupport.h"
#include "exchange/screens/RZExportCaseViewController.h"
#include "model/RZSmartCase.h"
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
        languages = addGroup(QStringLiteral("Languages"));
        french = addStack(QStringLiteral("French"), languages);
        old = addGroup(QStringLiteral("Old"), languages);
        latin = addStack(QStringLiteral("Latin"), old);
        maths = addStack(QStringLiteral("Maths"));
        auto *smart = context()->insertNewObject<RZSmartCase>(QStringLiteral("RZSmartCase"));
        smart->setTitle(QStringLiteral("Recent"));
        smart->setOrderPriority(rootUserCases().last()->orderPriority() + 1);
        save();
    }

    // A chooser on a navigation stack in a window, as the sync settings screen pushes it.
    struct Shown {
        RZChooseCaseViewController *chooser = new RZChooseCaseViewController;
        ui::NavigationController navigation { chooser };
        std::unique_ptr<ui::TestDriver> driver;
    };
    std::unique_ptr<Shown> show(
        bool collections, bool manuals, RZCase *selected = nullptr, const QString &buttonTitle = {}) const
    {
        auto shown = std::make_unique<Shown>();
        shown->chooser->setLibrary(library());
        shown->chooser->setCanSelectCollectionCases(collections);
        shown->chooser->setCanSelectManualCases(manuals);
        shown->chooser->setSelectedCase(selected);
        shown->chooser->setSelectionMadeButtonTitle(buttonTitle);
        shown->driver = std::make_unique<ui::TestDriver>(&shown->navigation);
        return shown;
    }

    // Each row as its indentation, its title, "-" when it cannot be chosen and "*" when ticked.
    static QStringList rows(RZChooseCaseViewController *chooser)
    {
        QStringList rows;
        ui::TableView *table = chooser->tableView();
        for (int row = 0; row < table->numberOfRows(0); ++row) {
            const ui::TableViewCell cell = table->cell(ns::IndexPath { 0, row });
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
    for (const auto &c : cases) {
        SCOPED_TRACE(c.expected.join(',').toStdString());
        const auto shown = show(c.collections, c.manuals);
        EXPECT_EQ(rows(shown->chooser), c.expected);
        // A row that cannot be chosen stays unchosen, by a click as by a call.
        for (int row = 0; row < c.expected.size(); ++row) {
            if (!c.expected.at(row).endsWith('-'))
                continue;
            shown->chooser->tableView()->tapRow(ns::IndexPath { 0, row });
            shown->chooser->chooseRow(row);
            EXPECT_EQ(shown->chooser->selectedCase(), nullptr);
        }
        EXPECT_FALSE(shown->chooser->shareButton()->isEnabled());
    }
}

TEST_F(ChooseCaseTest, ThePresetCaseIsTickedWhileItMayBeChosenAndTheButtonFollowsTheChoice)
{
    {
        const auto shown = show(true, true, french, QStringLiteral("Share"));
        EXPECT_EQ(rows(shown->chooser), (QStringList { "Languages", " French*", " Old", "  Latin", "Maths" }));
        EXPECT_EQ(shown->chooser->shareButton()->text(), "Share");
        EXPECT_TRUE(shown->chooser->shareButton()->isEnabled());

        shown->chooser->tableView()->tapRow(ns::IndexPath { 0, 4 });
        EXPECT_EQ(shown->chooser->selectedCase(), maths);
        EXPECT_EQ(rows(shown->chooser), (QStringList { "Languages", " French", " Old", "  Latin", "Maths*" }));
        EXPECT_TRUE(shown->chooser->tableView()->indexPathsForSelectedRows().isEmpty());
    }
    {
        // A group where only stacks may be chosen, and a case that is no longer there.
        const auto shown = show(false, true, old);
        EXPECT_EQ(shown->chooser->selectedCase(), nullptr);
        EXPECT_EQ(shown->chooser->shareButton()->text(), "Done");
        EXPECT_FALSE(shown->chooser->shareButton()->isEnabled());
    }
    {
        const auto shown = show(true, true, maths);
        context()->deleteObject(maths);
        save();
        shown->chooser->beginAppearanceTransition(false);
        shown->chooser->endAppearanceTransition();
        shown->chooser->beginAppearanceTransition(true);
        shown->chooser->endAppearanceTransition();
        EXPECT_EQ(shown->chooser->selectedCase(), nullptr);
        EXPECT_EQ(rows(shown->chooser), (QStringList { "Languages", " French", " Old", "  Latin" }));
        EXPECT_FALSE(shown->chooser->shareButton()->isEnabled());
    }
}

TEST_F(ChooseCaseTest, SharingPushesTheExportScreenOnThePadAndPresentsItOnThePhone)
{
    {
        ui::Device::setUserInterfaceIdiom(ui::Device::Idiom::Pad);
        const auto shown = show(true, true, latin, QStringLiteral("Share"));
        ASSERT_TRUE(shown->driver->click(shown->navigation.navigationBar()->findChild<QWidget *>("shareButton")));
        auto *exporter = qobject_cast<RZExportCaseViewController *>(shown->navigation.topViewController());
        ASSERT_NE(exporter, nullptr);
        EXPECT_EQ(exporter->kase(), latin);
        EXPECT_EQ(exporter->library(), library());
        // Back leads to the chooser; there is nothing to close.
        EXPECT_TRUE(exporter->navigationItem().leftBarButtonItems().isEmpty());
        EXPECT_EQ(shown->navigation.backButtonTitle(), shown->chooser->title());
    }
    {
        ui::Device::setUserInterfaceIdiom(ui::Device::Idiom::Phone);
        const auto shown = show(true, true, languages);
        shown->chooser->share();
        auto *presented = qobject_cast<ui::NavigationController *>(shown->chooser->presentedViewController());
        ASSERT_NE(presented, nullptr);
        auto *exporter = qobject_cast<RZExportCaseViewController *>(presented->topViewController());
        ASSERT_NE(exporter, nullptr);
        EXPECT_EQ(exporter->kase(), languages);
        EXPECT_EQ(exporter->library(), library());
        EXPECT_EQ(exporter->navigationItem().leftBarButtonItems().size(), 1);
        exporter->done();
        EXPECT_EQ(shown->chooser->presentedViewController(), nullptr);
    }
}

} // namespace
