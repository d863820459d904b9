#pragma once

#include <QLayout>
#include <QList>
#include <QPushButton>

// A quiz's choice button: its title wraps at the width the row gives it, so that the whole
// answer shows however narrow the window is, rather than a few letters of each that cannot
// be told apart.
class RZChoiceButton : public QPushButton
{
public:
    RZChoiceButton(const QString &title, QWidget *parent);

    // A word longer than this many average characters breaks anywhere rather than widen the
    // button: an answer of one long word (a formula, a link) must not widen the session past
    // its window.
    static constexpr int kLongestUnbrokenWord = 12;

    // The title on one line.
    QSize sizeHint() const override;
    // As narrow as the title's widest word allows, or a long word broken.
    QSize minimumSizeHint() const override;
    // As wide as the button is with every word of its title whole.
    int wholeWordsWidth() const;
    bool hasHeightForWidth() const override { return true; }
    // Tall enough for the title wrapped at that width.
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    // The room the title has inside a button of that width.
    int textWidthFor(int width) const;
    // How the title is set in that room: at word boundaries, or anywhere where a word is wider
    // than the room.
    int textFlagsFor(int textWidth) const;
    // The button around a title of that size.
    QSize sizeAround(const QSize &text) const;
    int widestWord() const;
};

// The row of a quiz's choices: as many buttons side by side as fit their widest words, the
// rest in rows below, the buttons of a row equally wide. Above each row stays `badgeRoom` for
// the mark over the chosen and the right answer.
class RZChoiceButtonRow : public QLayout
{
public:
    explicit RZChoiceButtonRow(QWidget *parent, int badgeRoom);
    ~RZChoiceButtonRow() override;

    void addItem(QLayoutItem *item) override;
    int count() const override { return int(m_items.size()); }
    QLayoutItem *itemAt(int index) const override { return m_items.value(index); }
    QLayoutItem *takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    void setGeometry(const QRect &rect) override;

    // How many buttons stand side by side in a row of that width, the layout's margins
    // included.
    int columnsFor(int width) const;

private:
    // Places the buttons in `rect` when `place`; answers the height they take.
    int arrange(const QRect &rect, bool place) const;
    QList<QLayoutItem *> shownItems() const;

    QList<QLayoutItem *> m_items;
    int m_badgeRoom;
};
