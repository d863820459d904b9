#pragma once

#include "platform/ui/Device.h"
#include "platform/ui/NavigationController.h"

// Portrait on a phone, every orientation on a pad.
class RZPortraitNavigationController : public ui::NavigationController
{
    Q_OBJECT

public:
    using ui::NavigationController::NavigationController;
    static unsigned supportedInterfaceOrientations(ui::Device::Idiom idiom)
    {
        return idiom == ui::Device::Idiom::Pad ? RZInterfaceOrientationMaskAll : RZInterfaceOrientationMaskPortrait;
    }
};

// For popovers and sheets: portrait unless landscape is allowed.
class RZPopoverNavigationController : public ui::NavigationController
{
    Q_OBJECT

public:
    using ui::NavigationController::NavigationController;
    bool allowsLandscape() const { return m_allowsLandscape; }
    void setAllowsLandscape(bool allows) { m_allowsLandscape = allows; }
    unsigned supportedInterfaceOrientations() const
    {
        return m_allowsLandscape ? RZInterfaceOrientationMaskAll : RZInterfaceOrientationMaskPortrait;
    }

private:
    bool m_allowsLandscape = false;
};

// Around the pages of the About section: a bar in the desktop's own colours.
class RZAuxiliaryNavigationController : public RZPopoverNavigationController
{
    Q_OBJECT

public:
    using RZPopoverNavigationController::RZPopoverNavigationController;

protected:
    void viewDidLoad() override;
};

// Holds the main menu in the side drawer's left panel, under a dark grey bar.
class RZMainMenuNavigationViewController : public ui::NavigationController
{
    Q_OBJECT

public:
    using ui::NavigationController::NavigationController;

protected:
    void viewDidLoad() override;
};

class RZHelpNavigationController : public ui::NavigationController
{
    Q_OBJECT

public:
    using ui::NavigationController::NavigationController;
    static unsigned supportedInterfaceOrientations() { return RZInterfaceOrientationMaskAllButUpsideDown; }
};
