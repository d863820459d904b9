#pragma once

#include <QColor>
#include <QProxyStyle>

// The desktop's own style with a scroll bar thumb that reads as the thumb. Fusion, the style
// of a desktop without a theme of its own, draws the thumb a shade lighter than its track: a
// thumb that fills most of the track then reads as track, and the grey rest of the track as a
// thumb at the other end. Over Fusion the thumb is drawn in a blend of the text colour, darker
// than the track in a light palette and lighter in a dark one; other styles draw their own.
//
// A button that the kit rings while it has the keys (ui::installFocusRing) draws no focus frame
// of its own inside the ring: the style's frame is faint (on a bar of the highlight's colour it
// all but vanishes) and two frames read as one blurred one. Where no ring shows, and inside a
// list or a tab bar, where the frame marks the item the keys are on, the style's frame stays.
class RZApplicationStyle : public QProxyStyle
{
public:
    // Over `base`, which it owns.
    explicit RZApplicationStyle(QStyle *base);

    // Puts the style in place over the application's own, once; the palette stays as it is.
    static void install();

    // The thumb's colour for a scroll bar in that state of that palette.
    static QColor scrollBarThumbColor(const QPalette &palette, QStyle::State state, bool thumbIsActive);

    void drawComplexControl(ComplexControl control, const QStyleOptionComplex *option, QPainter *painter,
        const QWidget *widget = nullptr) const override;
    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
        const QWidget *widget = nullptr) const override;

private:
    bool m_drawsThumb = false;
};
