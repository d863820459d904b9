/*
 * Ties the storyboard names of the exchange screens to factories that build them. Registering
 * creates no screen; each factory makes a new controller when it is run. The export and card-set
 * screens come inside a navigation controller of a fixed size, while the case chooser is handed
 * out bare.
 */
#include "exchange/screens/ExchangeStoryboard.h"

#include "exchange/screens/RZCardSetsViewController.h"
#include "exchange/screens/RZChooseCaseViewController.h"
#include "exchange/screens/RZExchangeStoryboardNames.h"
#include "exchange/screens/RZExportCaseViewController.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Storyboard.h"

namespace
{

// A presented screen's window opens at the size of its content.
ui::NavigationController *navigationAround(ui::ViewController *top, const QSize &size)
{
    // The size is given twice: as the controller's preferred content size and directly to its
    // view.
    auto *navigation = new ui::NavigationController(top);
    navigation->setPreferredContentSize(size);
    navigation->view()->resize(size);
    return navigation;
}

} // namespace

void RZRegisterExchangeStoryboards()
{
    ui::Storyboard::registerViewController(RZExchangeStoryboardNames::Sharing, RZExchangeStoryboardNames::ChooseCase,
        [] { return new RZChooseCaseViewController; });
    ui::Storyboard::registerViewController(RZExchangeStoryboardNames::Sharing,
        RZExchangeStoryboardNames::ShareCaseNavigation,
        [] { return navigationAround(new RZExportCaseViewController, RZExportCaseViewController::kPopoverSize); });
    ui::Storyboard::registerInitialViewController(RZExchangeStoryboardNames::CardSets,
        [] { return navigationAround(new RZCardSetsViewController, RZCardSetsViewController::kPreferredSize); });
}
