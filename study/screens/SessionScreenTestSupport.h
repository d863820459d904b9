#pragma once

#include "model/RZSlideSet.h"
#include "platform/ui/ProgramOnScreen.h"
#include "study/screens/RZMobileSlideshowViewController.h"
#include "study/screens/StudyScreensTestSupport.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <gtest/gtest.h>
#include <optional>

// Whether this program's screen has that size. Where it has not, the test that asks is run
// once more in a program of its own on a screen of that size, and fails here where it fails
// there. The offscreen platform's own screen is 800 x 600, smaller than the smallest a user has.
inline bool onScreenOfSize(const QSize &size)
{
    static const char kScreenVariable[] = "TAVLORA_TEST_SESSION_SCREEN";
    const QString given = qEnvironmentVariable(kScreenVariable);
    if (given.isEmpty()) {
        const testing::TestInfo *test = testing::UnitTest::GetInstance()->current_test_info();
        ui::expectTestPassesOnScreen(size,
            QStringLiteral("%1.%2").arg(QLatin1String(test->test_suite_name()), QLatin1String(test->name())),
            kScreenVariable);
        return false;
    }
    if (given != ui::screenName(size))
        return false;
    const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
    EXPECT_EQ(screen, size);
    return screen == size;
}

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
        screen->beginNewStandardSlideshow(kind, cases, {}, [&answer](bool hasSlides) { answer = hasSlides; });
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
    RZSlideshowView *pages() const { return screen->slideshowView(); }
};
