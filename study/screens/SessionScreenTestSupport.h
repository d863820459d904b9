#pragma once

#include "model/RZSlideSet.h"
#include "study/screens/RZMobileSlideshowViewController.h"
#include "study/screens/StudyScreensTestSupport.h"

#include <QCoreApplication>
#include <gtest/gtest.h>
#include <optional>

// A session of the stack's notes, built and on screen over the window's root.
struct SessionFixture : StudyScreensFixture {
    RZMobileSlideshowViewController *screen = nullptr;

    ~SessionFixture()
    {
        dismissAll();
        // The shared screen waits on the window's clock; it goes before the clock.
        qDeleteAll(QCoreApplication::instance()->findChildren<RZMobileSlideshowViewController *>(
            QString(), Qt::FindDirectChildrenOnly));
    }
    static RZMobileSlideshowViewController *sessionScreen()
    {
        return RZMobileSlideshowViewController::sharedSlideshowViewController();
    }

    // Builds the session as the chooser does; answers what the completion heard.
    std::optional<bool> begin(int kind, const QList<RZCase *> &cases)
    {
        screen = sessionScreen();
        screen->setLibrary(library.get());
        std::optional<bool> answer;
        screen->beginNewStandardSlideshow(kind, cases, {}, [&answer](bool hasSlides) { answer = hasSlides; }, {});
        driver->step(0);
        return answer;
    }
    // A session of every note of the stack, in stack order, grades not advancing by
    // themselves.
    void study(RZCase *stack, int kind = RZStandardSlideshowKindSelectedCases)
    {
        slideshow()->setNoteOrder(RZSlideshowNoteOrderStackOrder);
        slideshow()->setGradingAdvancesImmediately(false);
        ASSERT_TRUE(save());
        ASSERT_EQ(begin(kind, { stack }), true);
        screen->presentModallyFromController(rootScreen);
        driver->step(0);
    }
    // A stack of `count` notes, each of a front and a back.
    RZManualCase *stackOfCards(const QString &title, int count)
    {
        RZManualCase *cards = stack(title);
        for (int i = 0; i < count; ++i)
            note(cards, { QStringLiteral("front %1").arg(i), QStringLiteral("back %1").arg(i) });
        return cards;
    }
    RZSlideController *controller() const { return screen->slideController(); }
    void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        ui::TestDriver::pressKey(screen->slideshowView(), key, modifiers);
    }
    RZSlideSet *currentSet() const { return controller()->currentSlideSet(); }
    RZNote *currentNote() const { return currentSet()->note(); }
};
