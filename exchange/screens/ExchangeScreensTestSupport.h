#pragma once

// Shared by the tests of the sharing and card-set screens: a loaded library in the kit's screen
// fixture with these screens registered, what the screens open with the desktop, the overlays
// they show, and a way to let an export or import run to its end while the window's clock
// moves.

#include "exchange/ExchangeTestSupport.h"
#include "exchange/screens/ExchangeStoryboard.h"
#include "platform/foundation/WaitUntil.h"
#include "platform/ui/Platform.h"
#include "platform/ui/ProgressOverlay.h"
#include "screenkit/ScreenFixture.h"

#include <QUrl>
#include <functional>
#include <optional>

namespace exchangetest
{

class ExchangeScreenTest : public ScreenFixture<ExchangeTest>
{
protected:
    // The window shows once the library is loaded.
    ExchangeScreenTest()
        : ScreenFixture(Shown::Later)
    {
    }

    struct Overlay : ui::ProgressOverlay {
        explicit Overlay(ExchangeScreenTest *test)
            : test(test)
        {
            ++test->overlaysShown;
        }
        ~Overlay() override { --test->overlaysShown; }
        void setProgress(float fraction) override { test->overlayProgress.append(fraction); }
        void setCancelHandler(std::function<void()> handler) override
        {
            test->overlayCancels = true;
            // As a user who presses Cancel the moment it shows.
            if (test->cancelOverlays)
                handler();
        }
        ExchangeScreenTest *test;
    };

    void SetUp() override
    {
        ExchangeTest::SetUp();
        show();
        RZRegisterExchangeStoryboards();
        ui::Platform::shared().setURLOpener([this](const QUrl &url) {
            opened.append(url);
            return opens;
        });
        ui::ProgressOverlay::setMaker([this](QWidget *, const QString &text) {
            overlayTexts.append(text);
            return std::make_unique<Overlay>(this);
        });
    }

    void TearDown() override
    {
        // The screens go before the library they show.
        dismissAll();
        navigation.popToRootViewController(false);
        ui::ProgressOverlay::setMaker({});
        ui::Platform::shared().setURLOpener(nullptr);
        ExchangeTest::TearDown();
    }

    // Serves the queues and moves the window's clock until `done`.
    bool runUntil(const std::function<bool()> &done)
    {
        return ns::waitUntil([&] {
            driver->step(0.1);
            return done();
        });
    }

    // The title and message of the alert on top; empty when none is shown.
    static QString topAlertText()
    {
        const auto alert = ui::Presenter::shared().topAlert();
        return alert ? alert->title() + QStringLiteral(": ") + alert->message() : QString();
    }

    QList<QUrl> opened;
    // What the desktop answers when asked to open an address.
    bool opens = true;
    QStringList overlayTexts;
    int overlaysShown = 0;
    // What the overlays showed of the progress, and whether one had Cancel.
    QList<float> overlayProgress;
    bool overlayCancels = false;
    // Whether Cancel is pressed as soon as an overlay has it.
    bool cancelOverlays = false;
};

} // namespace exchangetest
