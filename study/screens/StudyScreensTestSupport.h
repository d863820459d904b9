#pragma once

#include "model/RZSlideshow.h"
#include "platform/coredata/UndoSuppression.h"
#include "platform/ui/ProgressOverlay.h"
#include "screenkit/RZBrowseScreenSupport.h"
#include "screenkit/ScreenFixture.h"
#include "study/RZSlideController.h"
#include "study/RZSlideshowBuilder.h"
#include "study/screens/RZSlideshowChooserViewController.h"
#include "study/screens/RZStudySessionPresenter.h"
#include "study/screens/StudyStoryboard.h"

#include <QCoreApplication>
#include <QRandomGenerator>
#include <functional>
#include <memory>

// An overlay that counts how many are up, as the shell's progress overlay would show, and
// keeps what the last one shown was told: its progress, and what its Cancel button calls.
struct CountedOverlay : ui::ProgressOverlay {
    static inline int shown = 0;
    static inline QString text;
    static inline QList<float> progress;
    static inline std::function<void()> cancel;
    // Hears each progress the last overlay shown is told.
    static inline std::function<void()> onProgress;
    explicit CountedOverlay(const QString &overlayText)
    {
        ++shown;
        text = overlayText;
        progress.clear();
        cancel = {};
    }
    ~CountedOverlay() override { --shown; }
    void setProgress(float fraction) override
    {
        progress.append(fraction);
        if (onProgress)
            onProgress();
    }
    void setCancelHandler(std::function<void()> handler) override { cancel = std::move(handler); }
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
    void beginNewStandardSlideshow(int kind, const QList<RZCase *> &cases, const QList<RZNote *> &notes,
        BeginCompletion completion, BeginProgress progress) override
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
        controller->rebuildSlideshowInSteps(std::move(progress),
            [slideshow, completion](const ns::Error &) { completion(!slideshow->slideSetOccurrences().isEmpty()); });
    }
    void cancelNewStandardSlideshow() override
    {
        if (controller)
            controller->cancelRebuild();
    }
    void presentModallyFromController(
        ui::ViewController *controller, ui::ViewController::Completion completion) override
    {
        controller->presentViewController(&screen, true, std::move(completion));
    }
};

// The screen fixture with the study screens registered, a session screen standing in for the
// real one, and a window whose root opens the chooser as the cases list does.
struct StudyScreensFixture : ScreenFixture<> {
    QRandomGenerator random { 20260310 };
    FakeSessionScreen session;

    StudyScreensFixture()
    {
        RZRegisterStudyStoryboards();
        RZStudySessionPresenter::setSharedProvider([this] { return &session; });
        ui::ProgressOverlay::setMaker([](QWidget *, const QString &text) {
            return std::unique_ptr<ui::ProgressOverlay>(new CountedOverlay(text));
        });
    }
    ~StudyScreensFixture()
    {
        // What the root presented may be the session screen, which goes first.
        dismissAll();
        RZStudySessionPresenter::setSharedProvider({});
        ui::ProgressOverlay::setMaker({});
        CountedOverlay::cancel = {};
        CountedOverlay::onProgress = {};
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
        rzbrowse::presentStudyChooser(rootScreen, shared);
        auto *navigation = qobject_cast<ui::NavigationController *>(rootScreen->presentedViewController());
        return navigation ? qobject_cast<RZSlideshowChooserViewController *>(navigation->viewControllers().value(0))
                          : nullptr;
    }
};
