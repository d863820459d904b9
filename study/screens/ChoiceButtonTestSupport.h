#pragma once

#include <QFontMetrics>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>

// How a quiz's choice button cuts its title, or empty when all of it shows: wrapped at the room
// the style leaves inside the button, no word may be wider than that room, nor the lines taller
// than the button.
inline QString howTheChoiceTitleIsCut(const QPushButton *button)
{
    QStyleOptionButton option;
    option.initFrom(button);
    const QSize padding = button->style()->sizeFromContents(QStyle::CT_PushButton, &option, QSize(0, 0), button);
    const int room = button->width() - padding.width();
    const QFontMetrics metrics(button->font());
    for (const QString &word : button->text().split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        if (metrics.horizontalAdvance(word) > room)
            return QStringLiteral("\"%1\" is wider than the %2 px the button has").arg(word).arg(room);
    }
    const int lines = metrics.boundingRect(QRect(0, 0, room, 100000), Qt::TextWordWrap, button->text()).height();
    if (lines + padding.height() > button->height())
        return QStringLiteral("its lines need %1 px, the button is %2 px high")
            .arg(lines + padding.height())
            .arg(button->height());
    return {};
}
