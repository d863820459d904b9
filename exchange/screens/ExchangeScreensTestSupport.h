#pragma once

// Shared by the tests of the sharing and card-set screens: a loaded library with the screens
// registered, what the screens open with the desktop, the overlays they show, and a way to
// let an export or import run to its end while the window's clock moves.

#include "exchange/ExchangeTestSupport.h"
#include "exchange/screens/ExchangeStoryboard.h"
#include "platform/foundation/WaitUntil.h"
#include "platform/ui/Device.h"
#include "platform/ui/Platform.h"
#include "platform/ui/Presenter.h"
#include "platform/ui/ProgressOverlay.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/TestDriver.h"

#include <QUrl>
#include <functional>

namespace exchangetest
{

class ExchangeScreenTest : public ExchangeTest
{
protected:
    struct Overlay : ui::ProgressOverlay {
        explicit Overlay(int *shown)
            : shown(shown)
        {
            ++*shown;
        }
        ~Overlay() override { --*shown; }
        int *shown;
    };

    void SetUp() override
    {
        ExchangeTest::SetUp();
        ui::Storyboard::removeAll();
        RZRegisterExchangeStoryboards();
        ui::Platform::shared().setURLOpener([this](const QUrl &url) {
            opened.append(url);
            return opens;
        });
        ui::ProgressOverlay::setMaker([this](QWidget *, const QString &text) {
            overlayTexts.append(text);
            return std::make_unique<Overlay>(&overlaysShown);
        });
    }

    void TearDown() override
    {
        while (ui::Presenter::shared().cancelTopAlert()) { }
        ui::ProgressOverlay::setMaker({});
        ui::Platform::shared().setURLOpener(nullptr);
        ui::Storyboard::removeAll();
        ui::Device::setUserInterfaceIdiom(m_idiomBefore);
        ExchangeTest::TearDown();
    }

    // Serves the queues and moves the window's clock until `done`.
    static bool runUntil(ui::TestDriver &driver, const std::function<bool()> &done)
    {
        return ns::waitUntil([&] {
            driver.step(0.1);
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

private:
    ui::Device::Idiom m_idiomBefore = ui::Device::userInterfaceIdiom();
};

} // namespace exchangetest
