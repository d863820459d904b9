#pragma once

#include "model/RZSlideSet.h"
#include "platform/ui/ProgramOnScreen.h"
#include "study/screens/RZMobileSlideshowViewController.h"
#include "study/screens/RZSlideshowLayout.h"
#include "study/screens/StudyScreensTestSupport.h"

#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>
#include <gtest/gtest.h>
#include <initializer_list>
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

    RZSlideshowView *pages() const { return screen->slideshowView(); }
    // The mouse on the pages, at points of the view.
    void mouse(QEvent::Type type, const QPointF &point, Qt::MouseButtons buttons) const
    {
        QWidget *viewport = pages()->viewport();
        QMouseEvent event(type, point, viewport->mapToGlobal(point), Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(viewport, &event);
    }
    void clickOnThePages(const QPointF &point) const
    {
        mouse(QEvent::MouseButtonPress, point, Qt::LeftButton);
        mouse(QEvent::MouseButtonRelease, point, Qt::NoButton);
    }
    void clickOnTheRightSide() const
    {
        clickOnThePages(slideshowlayout::tapRegions(pages()->viewSize()).rightColumn.center());
    }
    // A drag through the points given as fractions of the pages' width and height.
    void drag(const QList<QPointF> &fractions) const
    {
        const QSizeF size = pages()->viewSize();
        const auto at = [&size](const QPointF &fraction) {
            return QPointF(size.width() * fraction.x(), size.height() * fraction.y());
        };
        mouse(QEvent::MouseButtonPress, at(fractions.first()), Qt::LeftButton);
        for (const QPointF &fraction : fractions.mid(1))
            mouse(QEvent::MouseMove, at(fraction), Qt::LeftButton);
        mouse(QEvent::MouseButtonRelease, at(fractions.last()), Qt::NoButton);
    }
    // A drag across the pages at half their height, from one fraction of their width to others.
    void swipe(std::initializer_list<qreal> fractions) const
    {
        QList<QPointF> path;
        for (qreal fraction : fractions)
            path.append(QPointF(fraction, 0.5));
        drag(path);
    }
};
