#pragma once

#include "model/RZSlideSet.h"
#include "study/screens/RZMobileSlideshowViewController.h"
#include "study/screens/StudyScreensTestSupport.h"

#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <optional>

// Whether this program's screen has that size. Where it has not, the test that asks is run
// once more in a program of its own on a screen of that size, and fails here with what that
// program wrote where it fails there. The offscreen platform's own screen is 800 x 600, smaller
// than the smallest a user has.
inline bool onScreenOfSize(const QSize &size)
{
    static const char kScreenVariable[] = "TAVLORA_TEST_SESSION_SCREEN";
    const QString name = QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
    const QString given = qEnvironmentVariable(kScreenVariable);
    if (!given.isEmpty()) {
        if (given != name)
            return false;
        const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
        EXPECT_EQ(screen, size);
        return screen == size;
    }
    const testing::TestInfo *test = testing::UnitTest::GetInstance()->current_test_info();
    QTemporaryDir folder;
    QFile configuration(folder.filePath(QStringLiteral("screen.json")));
    if (!configuration.open(QIODevice::WriteOnly)) {
        ADD_FAILURE() << "the screen's settings cannot be written";
        return false;
    }
    configuration.write(QStringLiteral(R"({ "screens": [ { "name": "screen", "x": 0, "y": 0, "width": %1,
        "height": %2, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1 } ] })")
                            .arg(size.width())
                            .arg(size.height())
                            .toUtf8());
    configuration.close();
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kScreenVariable), name);
    environment.insert(
        QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen:configfile=") + configuration.fileName());
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.start(QCoreApplication::applicationFilePath(),
        { QStringLiteral("--gtest_filter=%1.%2")
                .arg(QLatin1String(test->test_suite_name()), QLatin1String(test->name())) });
    program.waitForFinished(-1);
    const std::string output = program.readAll().toStdString();
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << name.toStdString() << "\n" << output;
    EXPECT_EQ(program.exitCode(), 0) << name.toStdString() << "\n" << output;
    return false;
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
