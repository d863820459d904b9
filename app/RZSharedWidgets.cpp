/*
 * Builds a transparent, padded column with a bold title above wrapped text, and compares two
 * colours whatever colour model each is stored in.
 */
#include "app/RZSharedWidgets.h"

#include <QVBoxLayout>

RZExplanationView::RZExplanationView(QWidget *parent)
    : RZBorderedView(parent)
    , m_titleLabel(new QLabel(this))
    , m_explanationLabel(new QLabel(this))
{
    leftInset = rightInset = topInset = bottomInset = 40;
    borderColor = Qt::transparent;
    setAutoFillBackground(false);
    setAttribute(Qt::WA_TranslucentBackground);
    m_titleLabel->setObjectName(QStringLiteral("explanationTitle"));
    m_explanationLabel->setObjectName(QStringLiteral("explanationText"));
    QFont titleFont = m_titleLabel->font();
    titleFont.setBold(true);
    // Scales the size the label's font starts with: 10 points become 13.
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.3);
    m_titleLabel->setFont(titleFont);
    for (QLabel *label : { m_titleLabel, m_explanationLabel }) {
        label->setAlignment(Qt::AlignCenter);
        label->setWordWrap(true);
    }
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(40, 40, 40, 40);
    layout->addWidget(m_titleLabel);
    layout->addWidget(m_explanationLabel);
    // Takes up the spare height, so both labels stay together at the top.
    layout->addStretch(1);
}

bool RZColorIsEqualToColor(const QColor &first, const QColor &second)
{
    // QColor's own == also compares the colour model, so red held as HSV would differ from red
    // held as RGB; alpha still counts.
    const QColor a = first.toRgb();
    const QColor b = second.toRgb();
    return a.rgba64() == b.rgba64();
}
