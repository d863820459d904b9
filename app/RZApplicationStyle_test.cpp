#include "app/RZApplicationStyle.h"
#include "platform/ui/FocusRing.h"
#include "platform/ui/KeyboardFocus.h"
#include "platform/ui/TestDriver.h"

#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QImage>
#include <QListWidget>
#include <QPainter>
#include <QScrollBar>
#include <QStyleFactory>
#include <QStyleOptionFocusRect>
#include <QToolBar>
#include <QToolButton>
#include <gtest/gtest.h>

namespace
{

QPalette scrollBarTestPalette(bool dark)
{
    QPalette palette;
    palette.setColor(QPalette::Button, dark ? QColor(53, 53, 53) : QColor(239, 239, 239));
    palette.setColor(QPalette::ButtonText, dark ? QColor(255, 255, 255) : QColor(0, 0, 0));
    palette.setColor(QPalette::Window, dark ? QColor(53, 53, 53) : QColor(239, 239, 239));
    palette.setColor(QPalette::WindowText, dark ? QColor(255, 255, 255) : QColor(0, 0, 0));
    return palette;
}

// How much lighter the colour is than the other, in grey levels.
int lighterBy(const QColor &colour, const QColor &other)
{
    return qGray(colour.rgb()) - qGray(other.rgb());
}

} // namespace

// The thumb stands out from the track: darker than it in a light palette and lighter in a dark
// one, more so under the pointer and while dragged, less while the bar is disabled.
TEST(RZApplicationStyle, TheThumbStandsOutFromTheTrackMoreWhileTheUserHoldsIt)
{
    constexpr int kEnoughToSee = 60;
    for (const bool dark : { false, true }) {
        SCOPED_TRACE(dark ? "dark" : "light");
        const QPalette palette = scrollBarTestPalette(dark);
        const QColor track = palette.color(QPalette::Button);
        const int direction = dark ? 1 : -1;
        const auto contrast = [&](QStyle::State state, bool active) {
            return direction * lighterBy(RZApplicationStyle::scrollBarThumbColor(palette, state, active), track);
        };
        const int resting = contrast(QStyle::State_Enabled, false);
        EXPECT_GE(resting, kEnoughToSee);
        EXPECT_EQ(contrast(QStyle::State_Enabled | QStyle::State_MouseOver, false), resting);
        const int hovered = contrast(QStyle::State_Enabled | QStyle::State_MouseOver, true);
        const int dragged = contrast(QStyle::State_Enabled | QStyle::State_Sunken, true);
        EXPECT_GT(hovered, resting);
        EXPECT_GT(dragged, hovered);
        const int disabled = contrast(QStyle::State_None, false);
        EXPECT_GT(disabled, 0);
        EXPECT_LT(disabled, resting);
    }
}

// Over Fusion, a thumb that fills most of the track is drawn where the view is, and the rest of
// the track reads as track: at the top of a list scrolled to its top, at the bottom of one
// scrolled to its end, in light and dark palettes.
TEST(RZApplicationStyle, AThumbFillingMostOfTheTrackSitsWhereTheViewIs)
{
    RZApplicationStyle style(QStyleFactory::create(QStringLiteral("Fusion")));
    constexpr int kHeight = 300;
    constexpr int kEnoughToSee = 40;
    for (const bool dark : { false, true }) {
        for (const bool atEnd : { false, true }) {
            SCOPED_TRACE(std::string(dark ? "dark" : "light") + (atEnd ? ", at the end" : ", at the top"));
            QScrollBar bar(Qt::Vertical);
            bar.setStyle(&style);
            bar.setPalette(scrollBarTestPalette(dark));
            bar.setRange(0, 10);
            bar.setPageStep(90);
            bar.setValue(atEnd ? 10 : 0);
            bar.resize(bar.sizeHint().width(), kHeight);
            const QImage image = bar.grab().toImage();
            const int x = image.width() / 2;
            // The thumb covers nine tenths of the track between the arrows; a point a quarter
            // of the way down lies on it at the top, and one near the end on the track.
            const QColor nearTop = image.pixelColor(x, kHeight / 4);
            const QColor nearEnd = image.pixelColor(x, kHeight - bar.sizeHint().width() - 6);
            const QColor thumb = atEnd ? nearEnd : nearTop;
            const QColor track = atEnd ? image.pixelColor(x, bar.sizeHint().width() + 6) : nearEnd;
            EXPECT_GE((dark ? 1 : -1) * lighterBy(thumb, track), kEnoughToSee)
                << thumb.name().toStdString() << " on " << track.name().toStdString();
        }
    }
}

// One indicator for the keys: a button the kit rings draws no focus frame of its own inside the
// ring, in a bar of the highlight's colour (where the style's frame stood out by 1.21:1 at best)
// or out of one. The style's frame stays where it is the only sign (a button that a click gave
// the keys shows no ring) and where it marks the item the keys are on inside a list.
TEST(RZApplicationStyle, AButtonInTheKitsRingDrawsNoFocusFrameOfItsOwn)
{
    ui::installKeyboardFocus();
    RZApplicationStyle style(QStyleFactory::create(QStringLiteral("Fusion")));
    const QColor tint(47, 112, 180);
    QWidget window;
    QPalette palette = window.palette();
    palette.setColor(QPalette::Highlight, tint);
    window.setPalette(palette);
    auto *layout = new QHBoxLayout(&window);
    auto *bar = new QToolBar(&window);
    QPalette barPalette = palette;
    barPalette.setColor(QPalette::Window, tint);
    barPalette.setColor(QPalette::Button, tint);
    barPalette.setColor(QPalette::ButtonText, Qt::white);
    bar->setPalette(barPalette);
    bar->setAutoFillBackground(true);
    auto *barButton = new QToolButton(bar);
    barButton->setText(QStringLiteral("More"));
    barButton->setAutoRaise(true);
    barButton->setFocusPolicy(Qt::StrongFocus);
    bar->addWidget(barButton);
    auto *box = new QCheckBox(QStringLiteral("Flagged"), &window);
    auto *list = new QListWidget(&window);
    list->addItems({ QStringLiteral("Verbs"), QStringLiteral("Nouns") });
    list->setCurrentRow(0);
    for (QWidget *widget : { static_cast<QWidget *>(bar), static_cast<QWidget *>(barButton),
             static_cast<QWidget *>(box), static_cast<QWidget *>(list) }) {
        widget->setStyle(&style);
        if (widget != barButton)
            layout->addWidget(widget);
    }
    window.show();
    window.activateWindow();
    QApplication::processEvents();
    ASSERT_TRUE(window.isActiveWindow());

    // Whether the style draws its focus frame for the widget with the keys.
    const auto drawsFrame = [&style](const QWidget *widget) {
        QImage image(40, 20, QImage::Format_ARGB32);
        image.fill(Qt::white);
        const QImage blank = image;
        QStyleOptionFocusRect option;
        option.initFrom(widget);
        option.state |= QStyle::State_HasFocus | QStyle::State_KeyboardFocusChange;
        option.rect = image.rect();
        QPainter painter(&image);
        style.drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, widget);
        painter.end();
        return image != blank;
    };
    const QImage barButtonAtRest = barButton->grab().toImage();
    struct Case {
        const char *name;
        QWidget *widget;
        Qt::FocusReason reason;
        bool ringed;
        bool framed;
    };
    for (const Case &c : { Case { "a bar's button by Tab", barButton, Qt::TabFocusReason, true, false },
             Case { "a switch by Tab", box, Qt::TabFocusReason, true, false },
             Case { "a list by Tab", list, Qt::TabFocusReason, true, true },
             Case { "a bar's button by a click", barButton, Qt::MouseFocusReason, false, true } }) {
        SCOPED_TRACE(c.name);
        window.setFocus(Qt::OtherFocusReason);
        c.widget->setFocus(c.reason);
        QApplication::processEvents();
        ASSERT_TRUE(c.widget->hasFocus());
        EXPECT_EQ(ui::focusRingAround(c.widget) != nullptr, c.ringed);
        EXPECT_EQ(drawsFrame(c.widget), c.framed);
    }
    // Inside its ring the bar's button that Tab came to looks as it does without the keys.
    list->setFocus(Qt::OtherFocusReason);
    for (int i = 0; i < 4 && !barButton->hasFocus(); ++i)
        ASSERT_TRUE(ui::TestDriver::typeKey(Qt::Key_Tab));
    ASSERT_TRUE(ui::focusRingAround(barButton));
    EXPECT_EQ(barButton->grab().toImage(), barButtonAtRest);
}
