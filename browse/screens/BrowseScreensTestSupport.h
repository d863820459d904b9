#pragma once

#include "browse/BrowseTestSupport.h"
#include "browse/screens/BrowseStoryboard.h"
#include "browse/screens/RZBrowseStoryboardNames.h"
#include "platform/ui/Device.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Presenter.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/TestDriver.h"

#include <QAbstractButton>
#include <QDeadlineTimer>
#include <QThread>
#include <QToolBar>
#include <memory>

// A loaded library with the browsing screens registered, the cases controller as the
// screens hold it, and a window to show them in.
struct ScreensFixture : NotesFixture {
    // The screens share the fixture's controller; they go before it does.
    std::shared_ptr<RZCasesController> shared { controller.get(), [](RZCasesController *) {} };
    ui::Device::Idiom idiomBefore = ui::Device::userInterfaceIdiom();

    ScreensFixture()
    {
        ui::Storyboard::removeAll();
        RZRegisterBrowseStoryboards();
    }
    ~ScreensFixture()
    {
        while (ui::Presenter::shared().cancelTopAlert()) { }
        ui::Storyboard::removeAll();
        ui::Device::setUserInterfaceIdiom(idiomBefore);
    }

    // Runs the main queue and what is due on the window's clock, without moving the clock,
    // until `done`; background filtering gets a generous time before this gives up.
    static bool pump(ui::TestDriver &driver, const std::function<bool()> &done)
    {
        const QDeadlineTimer deadline(30000);
        while (!done() && !deadline.hasExpired()) {
            driver.step(0);
            QThread::usleep(300);
        }
        return done();
    }
    // Clicks the toolbar button of the action of that name.
    static bool clickToolbarItem(ui::NavigationController &navigation, const QString &objectName)
    {
        for (QAction *action : navigation.toolbar()->actions()) {
            if (action->objectName() == objectName) {
                auto *button = qobject_cast<QAbstractButton *>(navigation.toolbar()->widgetForAction(action));
                return button && button->isEnabled() && (button->click(), true);
            }
        }
        return false;
    }
};

// A screen registered under another family's name, recording what it was handed.
class RecordingScreen final : public ui::ViewController, public RZCaseSettingsReceiver, public RZMoveNotesReceiver
{
public:
    std::shared_ptr<RZCasesController> casesController;
    RZCase *editedCase = nullptr;
    std::optional<bool> copyNotes;

    void setCasesController(const std::shared_ptr<RZCasesController> &controller) override
    {
        casesController = controller;
    }
    void setEditedCase(RZCase *aCase) override { editedCase = aCase; }
    void setCopyNotes(bool copy) override { copyNotes = copy; }
};
