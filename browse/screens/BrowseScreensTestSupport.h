#pragma once

#include "browse/BrowseTestSupport.h"
#include "browse/screens/BrowseStoryboard.h"
#include "browse/screens/RZBrowseStoryboardNames.h"
#include "model/RZNoteTemplate.h"
#include "platform/ui/Device.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Presenter.h"
#include "platform/ui/ProgressOverlay.h"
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

// Records the overlays shown through the shell's maker.
struct OverlayRecorder {
    struct Overlay : ui::ProgressOverlay {
        explicit Overlay(OverlayRecorder *recorder)
            : recorder(recorder)
        {
            ++recorder->shown;
        }
        ~Overlay() override { ++recorder->hidden; }
        OverlayRecorder *recorder;
    };
    int shown = 0;
    int hidden = 0;
    QStringList texts;
    QList<QWidget *> hosts;
    OverlayRecorder()
    {
        ui::ProgressOverlay::setMaker([this](QWidget *host, const QString &text) {
            texts.append(text);
            hosts.append(host);
            return std::make_unique<Overlay>(this);
        });
    }
    ~OverlayRecorder() { ui::ProgressOverlay::setMaker({}); }
};

// Takes the given idiom for the test and gives the desktop's back afterwards.
struct IdiomScope {
    explicit IdiomScope(ui::Device::Idiom idiom) { ui::Device::setUserInterfaceIdiom(idiom); }
    ~IdiomScope() { ui::Device::setUserInterfaceIdiom(ui::Device::Idiom::Pad); }
};

// A library with a cases controller and a window holding a navigation stack, onto which a
// test pushes the screen it drives, as the cases list does.
struct ScreenFixture : BrowseFixture {
    // The screens share the fixture's controller; they go before it does.
    std::shared_ptr<RZCasesController> shared { controller.get(), [](RZCasesController *) {} };
    // Owned by the navigation controller.
    ui::ViewController *root = new ui::ViewController;
    ui::NavigationController navigation { root };
    ui::TestDriver driver { &navigation };

    template <class Screen> Screen *push(Screen *screen)
    {
        navigation.pushViewController(screen, false);
        return screen;
    }
    // Back to the screen below, as the back button does.
    void back() { navigation.popViewController(false); }
    ui::ViewController *top() const { return navigation.topViewController(); }
};

// The built-in template that names the first facet "Question" and the second "Answer".
inline RZNoteTemplate *questionAndAnswerTemplate(ns::ManagedObjectContext *context)
{
    for (RZNoteTemplate *noteTemplate : RZNoteTemplate::allNoteTemplatesInManagedObjectContext(context)) {
        if (noteTemplate->uniqueId() == QStringLiteral("Question and Answer"))
            return noteTemplate;
    }
    return nullptr;
}

// How many of the stack's notes carry that template's layout.
inline int notesStyledAsQuestionAndAnswer(RZManualCase *stack)
{
    int styled = 0;
    for (RZNote *note : stack->notes())
        styled += note->noteFacets().first()->role() == QStringLiteral("Question") ? 1 : 0;
    return styled;
}
