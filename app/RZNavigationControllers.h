#pragma once

#include "platform/ui/Device.h"
#include "platform/ui/NavigationController.h"

// Orientations a stack allows, as the bit mask stored layouts use: portrait 2, every
// orientation 30, all but upside down 26. A desktop window does not rotate; sheets and
// popovers read the mask to choose their shape.
enum RZInterfaceOrientationMask : unsigned {
    RZInterfaceOrientationMaskPortrait = 2,
    RZInterfaceOrientationMaskAllButUpsideDown = 26,
    RZInterfaceOrientationMaskAll = 30,
};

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

class RZHelpNavigationController : public ui::NavigationController
{
    Q_OBJECT

public:
    using ui::NavigationController::NavigationController;
    static unsigned supportedInterfaceOrientations() { return RZInterfaceOrientationMaskAllButUpsideDown; }
};
