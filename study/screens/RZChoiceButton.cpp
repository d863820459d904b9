/*
 * Wraps a quiz's answers inside their push buttons and lays the buttons out in as many rows as the
 * width calls for. The layout asks the buttons how wide they are with their words unbroken, picks
 * one column count from that, then asks for their heights at the width each column gets. One
 * routine both measures and places the rows, so the height answered for a width matches the rows
 * placed at it. Measuring and painting a title likewise share the same room and wrap flags.
 */
#include "study/screens/RZChoiceButton.h"

#include <QStyleOptionButton>
#include <QStylePainter>
#include <algorithm>

namespace
{

// Tall enough for any title: the height is what the lines need, never this.
constexpr int kUnboundedHeight = 1 << 20;

} // namespace

RZChoiceButton::RZChoiceButton(const QString &title, QWidget *parent)
    : QPushButton(title, parent)
{
    // A push button otherwise never shrinks below its whole title on one line.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

QSize RZChoiceButton::sizeAround(const QSize &text) const
{
    QStyleOptionButton option;
    initStyleOption(&option);
    // Measured without its title, which widens a button of any text to a style's usual width.
    option.text.clear();
    return style()->sizeFromContents(QStyle::CT_PushButton, &option, text, this);
}

int RZChoiceButton::widestWord() const
{
    // Words part at spaces alone, so a hyphenated one counts whole; an empty title gives 0.
    int widest = 0;
    for (const QString &word : text().split(QLatin1Char(' '), Qt::SkipEmptyParts))
        widest = std::max(widest, fontMetrics().horizontalAdvance(word));
    return widest;
}

QSize RZChoiceButton::sizeHint() const
{
    return sizeAround(QSize(fontMetrics().horizontalAdvance(text()), fontMetrics().height()));
}

QSize RZChoiceButton::minimumSizeHint() const
{
    // With an average character of 7 pixels the cap is 84: a widest word of 60 asks for 60, one of
    // 150 for only 84.
    const int longestUnbroken = kLongestUnbrokenWord * fontMetrics().averageCharWidth();
    return sizeAround(QSize(std::min(widestWord(), longestUnbroken), fontMetrics().height()));
}

int RZChoiceButton::wholeWordsWidth() const
{
    return sizeAround(QSize(widestWord(), fontMetrics().height())).width();
}

int RZChoiceButton::textWidthFor(int width) const
{
    // A button around no text is all frame and padding: if that takes 24 pixels, a width of 120
    // leaves 96 for the title. A button narrower than its frame leaves 0, not a negative room.
    return std::max(width - sizeAround(QSize(0, 0)).width(), 0);
}

int RZChoiceButton::textFlagsFor(int textWidth) const
{
    // Word wrap alone never splits a word, so one wider than the room would run out of the button.
    // Measuring and painting must use the same flags, or the title could take more lines than its
    // height allows.
    return Qt::AlignCenter | (widestWord() <= textWidth ? Qt::TextWordWrap : Qt::TextWrapAnywhere);
}

int RZChoiceButton::heightForWidth(int width) const
{
    const int room = textWidthFor(width);
    const QRect lines = fontMetrics().boundingRect(QRect(0, 0, room, kUnboundedHeight), textFlagsFor(room), text());
    // An empty title still gets the height of one line.
    return sizeAround(QSize(room, std::max(lines.height(), fontMetrics().height()))).height();
}

void RZChoiceButton::paintEvent(QPaintEvent *)
{
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    // Left in, the title would be drawn twice: by the style, and wrapped below.
    option.text.clear();
    painter.drawControl(QStyle::CE_PushButton, option);
    const int room = textWidthFor(width());
    const QRect area((width() - room) / 2, 0, room, height());
    painter.drawItemText(area, textFlagsFor(room), palette(), isEnabled(), text(), QPalette::ButtonText);
}

RZChoiceButtonRow::RZChoiceButtonRow(QWidget *parent, int badgeRoom)
    : QLayout(parent)
    , m_badgeRoom(badgeRoom)
{
    setContentsMargins(0, 0, 0, 0);
}

RZChoiceButtonRow::~RZChoiceButtonRow()
{
    // The layout owns its items, but deleting them leaves the buttons to their parent widget.
    qDeleteAll(m_items);
}

void RZChoiceButtonRow::addItem(QLayoutItem *item)
{
    m_items.append(item);
}

QLayoutItem *RZChoiceButtonRow::takeAt(int index)
{
    // The item passes to the caller, who must delete it. Null past the end is what stops a loop
    // that empties the layout.
    return index >= 0 && index < m_items.size() ? m_items.takeAt(index) : nullptr;
}

QList<QLayoutItem *> RZChoiceButtonRow::shownItems() const
{
    QList<QLayoutItem *> shown;
    for (QLayoutItem *item : m_items) {
        // An item is empty while its widget is hidden, so a hidden choice takes no place in a row,
        // though count() and itemAt() still include it.
        if (!item->isEmpty())
            shown.append(item);
    }
    return shown;
}

QSize RZChoiceButtonRow::sizeHint() const
{
    const QList<QLayoutItem *> items = shownItems();
    QSize size(0, 0);
    for (const QLayoutItem *item : items)
        size = QSize(size.width() + item->sizeHint().width(), std::max(size.height(), item->sizeHint().height()));
    const QMargins margins = contentsMargins();
    const int gaps = items.isEmpty() ? 0 : int(items.size() - 1) * std::max(spacing(), 0);
    return size + QSize(gaps + margins.left() + margins.right(), m_badgeRoom + margins.top() + margins.bottom());
}

QSize RZChoiceButtonRow::minimumSize() const
{
    QSize size(0, 0);
    // One button to a row is the narrowest arrangement, so the widest minimum decides. The height
    // covers a single row; heightForWidth answers for more.
    for (const QLayoutItem *item : shownItems())
        size = size.expandedTo(item->minimumSize());
    const QMargins margins = contentsMargins();
    return size + QSize(margins.left() + margins.right(), m_badgeRoom + margins.top() + margins.bottom());
}

int RZChoiceButtonRow::columnsFor(int width) const
{
    const QList<QLayoutItem *> items = shownItems();
    if (items.isEmpty())
        return 0;
    const QMargins margins = contentsMargins();
    const int room = width - margins.left() - margins.right();
    // A style may answer -1 for the spacing.
    const int gap = std::max(spacing(), 0);
    // Side by side only as many as keep their words whole; where even one cannot, a long word
    // breaks.
    int narrowest = 0;
    for (const QLayoutItem *item : items) {
        // qobject_cast would need Q_OBJECT, which the button class does not declare.
        const auto *button = dynamic_cast<const RZChoiceButton *>(item->widget());
        narrowest = std::max(narrowest, button ? button->wholeWordsWidth() : item->minimumSize().width());
    }
    const auto count = int(items.size());
    // Buttons have one gap fewer than their number, hence the gap added to the room: with room
    // 320, gap 10 and narrowest 100, 330 / 110 gives 3, which fill 320 exactly. The clamp keeps
    // one column where none fits.
    const int fit = std::clamp((room + gap) / std::max(narrowest + gap, 1), 1, count);
    // The rows that many take, evened out: three and two rather than four and one.
    const int rows = (count + fit - 1) / fit;
    return (count + rows - 1) / rows;
}

int RZChoiceButtonRow::arrange(const QRect &rect, bool place) const
{
    const QList<QLayoutItem *> items = shownItems();
    const QMargins margins = contentsMargins();
    // columnsFor takes the margins off again, and `rect` comes without them.
    const int columns = columnsFor(rect.width() + margins.left() + margins.right());
    if (columns == 0)
        return 0;
    const int gap = std::max(spacing(), 0);
    const int buttonWidth = std::max((rect.width() - (columns - 1) * gap) / columns, 0);
    int y = rect.top();
    for (qsizetype first = 0; first < items.size(); first += columns) {
        const qsizetype last = std::min(items.size(), first + columns);
        int rowHeight = 0;
        for (qsizetype i = first; i < last; ++i) {
            const QLayoutItem *item = items.at(i);
            rowHeight = std::max(
                rowHeight, item->hasHeightForWidth() ? item->heightForWidth(buttonWidth) : item->sizeHint().height());
        }
        y += m_badgeRoom;
        if (place) {
            // A shorter last row stands in the middle.
            const auto inRow = int(last - first);
            // Two buttons of 100 left over in a width of 320 with a gap of 10 start at (320 - 200
            // - 10) / 2 = 55.
            int x = rect.left() + (rect.width() - inRow * buttonWidth - (inRow - 1) * gap) / 2;
            for (qsizetype i = first; i < last; ++i) {
                items.at(i)->setGeometry(QRect(x, y, buttonWidth, rowHeight));
                x += buttonWidth + gap;
            }
        }
        y += rowHeight;
    }
    return y - rect.top();
}

int RZChoiceButtonRow::heightForWidth(int width) const
{
    const QMargins margins = contentsMargins();
    // A dry run that moves nothing; the rectangle's height of 0 is not read.
    return arrange(QRect(0, 0, width - margins.left() - margins.right(), 0), false) + margins.top() + margins.bottom();
}

void RZChoiceButtonRow::setGeometry(const QRect &rect)
{
    // The base class stores the rectangle that contentsRect() reads, so this comes first.
    QLayout::setGeometry(rect);
    arrange(contentsRect(), true);
}
