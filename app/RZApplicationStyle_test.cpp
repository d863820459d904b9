#include "app/RZApplicationStyle.h"

#include <QImage>
#include <QScrollBar>
#include <QStyleFactory>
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
