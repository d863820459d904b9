#pragma once

#include "browse/BrowseTestSupport.h"
#include "browse/screens/RZBrowseScreenSupport.h"
#include "model/RZSlideshow.h"
#include "platform/coredata/UndoSuppression.h"
#include "platform/ui/Device.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Presenter.h"
#include "platform/ui/ProgressOverlay.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/TestDriver.h"
#include "study/RZSlideController.h"
#include "study/RZSlideshowBuilder.h"
#include "study/screens/RZSlideshowChooserViewController.h"
#include "study/screens/RZStudySessionPresenter.h"
#include "study/screens/StudyStoryboard.h"

#include <QCoreApplication>
#include <QRandomGenerator>
#include <memory>

// An overlay that only counts how many are up, as the shell's progress overlay would show.
struct CountedOverlay : ui::ProgressOverlay {
    static inline int shown = 0;
    static inline QString text;
    explicit CountedOverlay(const QString &overlayText)
    {
        ++shown;
        text = overlayText;
    }
    ~CountedOverlay() override { --shown; }
};

// A session screen that builds sessions as the real one does, on the next turn, and presents
// a plain screen in their place.
struct FakeSessionScreen : RZStudySessionPresenter {
    RZLibrary *library = nullptr;
    QRandomGenerator random { 20260310 };
    std::unique_ptr<RZSlideController> controller;
    ui::ViewController screen;
    QList<int> kinds;

    void setLibrary(RZLibrary *newLibrary) override { library = newLibrary; }
    void beginNewStandardSlideshow(
        int kind, const QList<RZCase *> &cases, const QList<RZNote *> &notes, BeginCompletion completion) override
    {
        kinds.append(kind);
        RZSlideshow *slideshow = RZSlideshow::sharedSlideshowInManagedObjectContext(library->managedObjectContext());
        controller = std::make_unique<RZSlideController>(
            std::shared_ptr<ns::TimerSource>(&ns::TimerSource::current(), [](ns::TimerSource *) {}), &random);
        controller->setSlideshow(slideshow);
        controller->setSelectedCases(cases);
        controller->setSelectedNotes(notes);
        if (kind != RZStandardSlideshowKindCustom)
            controller->configureStandardSlideshow(kind);
        ns::TimerSource::current().afterDelay(nullptr, 0, [this, slideshow, completion] {
            controller->rebuildSlideshow();
            completion(!slideshow->slideSetOccurrences().isEmpty());
        });
    }
    void presentModallyFromController(
        ui::ViewController *controller, ui::ViewController::Completion completion) override
    {
        controller->presentViewController(&screen, true, std::move(completion));
    }
};

// Takes the given idiom for the test and gives the desktop's back afterwards.
struct StudyIdiomScope {
    explicit StudyIdiomScope(ui::Device::Idiom idiom) { ui::Device::setUserInterfaceIdiom(idiom); }
    ~StudyIdiomScope() { ui::Device::setUserInterfaceIdiom(ui::Device::Idiom::Pad); }
};

// A loaded library with the study screens registered, a cases controller as the browsing
// screens hold it, and a window whose root opens the chooser as the cases list does.
struct StudyScreensFixture : BrowseFixture {
    // The screens share the fixture's controller; they go before it does.
    std::shared_ptr<RZCasesController> shared { controller.get(), [](RZCasesController *) {} };
    // Owned by the navigation controller.
    ui::ViewController *opener = new ui::ViewController;
    ui::NavigationController navigation { opener };
    ui::TestDriver driver { &navigation };
    QRandomGenerator random { 20260310 };
    FakeSessionScreen session;

    StudyScreensFixture()
    {
        ui::Storyboard::removeAll();
        RZRegisterStudyStoryboards();
        RZStudySessionPresenter::setSharedProvider([this] { return &session; });
        ui::ProgressOverlay::setMaker([](QWidget *, const QString &text) {
            return std::unique_ptr<ui::ProgressOverlay>(new CountedOverlay(text));
        });
    }
    ~StudyScreensFixture()
    {
        while (ui::Presenter::shared().cancelTopAlert()) { }
        if (ui::ViewController *presented = opener->presentedViewController())
            presented->dismissViewController(false);
        RZStudySessionPresenter::setSharedProvider({});
        ui::ProgressOverlay::setMaker({});
        ui::Storyboard::removeAll();
    }

    RZSlideshow *slideshow() const { return RZSlideshow::sharedSlideshowInManagedObjectContext(context()); }

    // A stored session of every note of the cases, none of it seen yet.
    void buildSession(const QList<RZCase *> &cases)
    {
        const ns::UndoSuppression building(context());
        slideshow()->setNoteSource(RZSlideshowNoteSourceSelectedCases);
        slideshow()->setOnlyDueNotes(false);
        RZSlideshowBuilder builder(slideshow(), &random);
        builder.setSelectedCases(cases);
        builder.build();
    }

    // Opens the chooser over the window's root as the cases list does.
    RZSlideshowChooserViewController *openChooser(const QList<RZCase *> &roots)
    {
        controller->setRootCases(roots);
        rzbrowse::presentStudyChooser(opener, shared);
        auto *navigation = qobject_cast<ui::NavigationController *>(opener->presentedViewController());
        return navigation ? qobject_cast<RZSlideshowChooserViewController *>(navigation->viewControllers().value(0))
                          : nullptr;
    }
};
