#pragma once

#include "study/screens/PaintedTextTestSupport.h"

#include <QPushButton>
#include <QRegularExpression>

// How a quiz's choice button cuts its title, or empty when all of it shows: every character of
// the title is painted, and every line of it within the button.
inline QString howTheChoiceTitleIsCut(const QPushButton *button)
{
    const auto withoutSpaces = [](QString text) { return text.remove(QRegularExpression(QStringLiteral("\\s"))); };
    QString painted;
    const QRectF inside(button->rect());
    for (const TextRecordingEngine::Text &line : textsPaintedBy(button)) {
        painted += line.text;
        if (!inside.contains(line.rect))
            return QStringLiteral("\"%1\" is painted at %2,%3 %4x%5, outside the %6x%7 button")
                .arg(line.text)
                .arg(line.rect.x())
                .arg(line.rect.y())
                .arg(line.rect.width())
                .arg(line.rect.height())
                .arg(button->width())
                .arg(button->height());
    }
    if (withoutSpaces(painted) != withoutSpaces(button->text()))
        return QStringLiteral("it paints \"%1\"").arg(painted);
    return {};
}
