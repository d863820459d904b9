/*
 * Shows a bounded piece of text in whatever size a row gives it, as a single line or as as many
 * wrapped lines as fit. The constructor prepares the text once; laidOut() turns it into lines for
 * the present size and font and keeps the result in m_laid. Painting and visibleLines() both start
 * from laidOut(), so what is drawn and what is reported come from the same lines. Lines before the
 * last are drawn by the text layout; the last is a string of its own, which can carry an ellipsis.
 */
#include "editor/screens/RZNoteEditorRowText.h"

#include "screenkit/RZBoundedText.h"

#include <QEvent>
#include <QPainter>
#include <QTextLayout>

namespace
{

constexpr QChar kEllipsis(0x2026);

// The text's beginning with its line breaks as a text layout breaks lines.
QString shownPart(const QString &text, bool *cut)
{
    *cut = text.size() > RZNoteEditorRowText::kMaximumShownLength;
    QString shown = RZBoundedText::beginning(text, RZNoteEditorRowText::kMaximumShownLength);
    // The pair goes first: "a\r\nb" then holds one break, where replacing the single characters
    // first would make two and show an empty line between a and b.
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    shown.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    shown.replace(QLatin1Char('\n'), QChar::LineSeparator);
    return shown;
}

} // namespace

// What laidOut() keeps, with the size and font it holds for. For Lines::One the layout stays null
// and wholeLines 0, so the layout may be read only for lines below wholeLines.
struct RZNoteEditorRowText::Laid {
    QSize size;
    QFont font;
    std::unique_ptr<QTextLayout> layout;
    // The layout's lines drawn as they are; the line after them is drawn as `lastLine`.
    int wholeLines = 0;
    QString lastLine;
    QPointF lastLinePosition;
};

RZNoteEditorRowText::RZNoteEditorRowText(const QString &text, Lines lines, QWidget *parent)
    : QWidget(parent)
    , m_shown(shownPart(text, &m_cut))
    , m_lines(lines)
{
    setSizePolicy(QSizePolicy::Expanding, lines == Lines::One ? QSizePolicy::Preferred : QSizePolicy::Expanding);
    setAccessibleName(m_shown);
}

// Defaulted here because the header only declares Laid, and std::unique_ptr needs the complete
// type to delete it.
RZNoteEditorRowText::~RZNoteEditorRowText() = default;

QSize RZNoteEditorRowText::sizeHint() const
{
    const QFontMetrics metrics = fontMetrics();
    return { metrics.averageCharWidth() * 20, metrics.lineSpacing() };
}

QSize RZNoteEditorRowText::minimumSizeHint() const
{
    return { 0, fontMetrics().lineSpacing() };
}

const RZNoteEditorRowText::Laid &RZNoteEditorRowText::laidOut()
{
    // The text needs no comparison: nothing changes m_shown after construction.
    if (m_laid && m_laid->size == size() && m_laid->font == font())
        return *m_laid;
    m_laid = std::make_unique<Laid>();
    m_laid->size = size();
    m_laid->font = font();
    const QFontMetricsF metrics(font());
    const qreal width = std::max(0, this->width());
    if (m_lines == Lines::One) {
        QString line = m_shown;
        line.replace(QChar::LineSeparator, QLatin1Char(' '));
        if (m_cut)
            line.append(kEllipsis);
        m_laid->lastLine = metrics.elidedText(line, Qt::ElideRight, width);
        // drawText() takes the baseline: in a height of 40, with a font height of 16 and an ascent
        // of 12, it lies at 12 + 12 = 24.
        m_laid->lastLinePosition = QPointF(0, (height() - metrics.height()) / 2 + metrics.ascent());
        return *m_laid;
    }
    m_laid->layout = std::make_unique<QTextLayout>(m_shown, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    m_laid->layout->setTextOption(option);
    m_laid->layout->setCacheEnabled(true);
    // Lines are made until the row is full, and one more that says whether the text goes on.
    qreal y = 0;
    int fitting = 0;
    bool more = false;
    m_laid->layout->beginLayout();
    for (QTextLine line = m_laid->layout->createLine(); line.isValid(); line = m_laid->layout->createLine()) {
        line.setLineWidth(width);
        // The first line is taken even where the row is too low for it. With a height of 50 and
        // lines of 16, three lines end at 48; the fourth would end at 64, so it sets `more` and
        // fitting stays 3.
        if (fitting > 0 && y + line.height() > height()) {
            more = true;
            break;
        }
        line.setPosition(QPointF(0, y));
        y += line.height();
        ++fitting;
    }
    m_laid->layout->endLayout();
    if (fitting == 0)
        return *m_laid;
    // The last line that fits says the rest: its own text, and an ellipsis where more follows.
    const QTextLine last = m_laid->layout->lineAt(fitting - 1);
    m_laid->wholeLines = fitting - 1;
    m_laid->lastLinePosition = QPointF(0, last.y() + last.ascent());
    const qsizetype end = last.textStart() + last.textLength();
    QString tail = m_shown.mid(last.textStart(), last.textLength());
    // A line's length counts the separator that ended it; left in, it would stand before the
    // ellipsis.
    if (tail.endsWith(QChar::LineSeparator))
        tail.chop(1);
    if (more || m_cut || end < m_shown.size())
        tail.append(kEllipsis);
    // The added ellipsis can make the tail wider than the row, so the tail is fitted to the width
    // once more.
    m_laid->lastLine = metrics.elidedText(tail, Qt::ElideRight, width);
    return *m_laid;
}

QStringList RZNoteEditorRowText::visibleLines()
{
    const Laid &laid = laidOut();
    QStringList lines;
    for (int at = 0; at < laid.wholeLines; ++at) {
        const QTextLine line = laid.layout->lineAt(at);
        QString text = m_shown.mid(line.textStart(), line.textLength());
        if (text.endsWith(QChar::LineSeparator))
            text.chop(1);
        lines.append(text);
    }
    // An empty last line is left out, while empty lines before it are listed.
    if (!laid.lastLine.isEmpty())
        lines.append(laid.lastLine);
    return lines;
}

void RZNoteEditorRowText::paintEvent(QPaintEvent *)
{
    const Laid &laid = laidOut();
    QPainter painter(this);
    painter.setPen(palette().color(foregroundRole()));
    painter.setFont(font());
    for (int at = 0; at < laid.wholeLines; ++at)
        laid.layout->lineAt(at).draw(&painter, QPointF());
    painter.drawText(laid.lastLinePosition, laid.lastLine);
}

void RZNoteEditorRowText::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        m_laid.reset();
}
