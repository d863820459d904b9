#include "study/screens/RZChoiceButton.h"

#include <QStyleOptionButton>
#include <QStylePainter>
#include <algorithm>

namespace
{

// What a title cut short ends in.
const QString kEllipsis = QStringLiteral("\u2026");

} // namespace

RZChoiceButton::RZChoiceButton(const QString &title, QWidget *parent)
    : QPushButton(title, parent)
{
    // A push button otherwise never shrinks below its whole title.
    setSizePolicy(QSizePolicy::Preferred, sizePolicy().verticalPolicy());
}

QSize RZChoiceButton::minimumSizeHint() const
{
    QStyleOptionButton option;
    initStyleOption(&option);
    // Measured without its title, which widens a button of any text to a style's usual width.
    option.text.clear();
    const QString shortest = text().left(1) + kEllipsis;
    const QSize content(fontMetrics().horizontalAdvance(shortest), fontMetrics().height());
    return QSize(style()->sizeFromContents(QStyle::CT_PushButton, &option, content, this).width(), sizeHint().height());
}

void RZChoiceButton::paintEvent(QPaintEvent *)
{
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    const int room = style()->subElementRect(QStyle::SE_PushButtonContents, &option, this).width()
        - 2 * style()->pixelMetric(QStyle::PM_ButtonMargin, &option, this);
    option.text = fontMetrics().elidedText(text(), Qt::ElideRight, std::max(room, 0));
    painter.drawControl(QStyle::CE_PushButton, option);
}
