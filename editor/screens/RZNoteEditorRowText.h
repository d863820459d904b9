#pragma once

#include <QString>
#include <QWidget>
#include <memory>

class QTextLayout;

// A text that a note editor's row shows in the room the row gives it, whatever the text holds:
// at most its first few thousand characters are laid out, once for each width the row takes,
// broken between words or, for a word longer than the row, anywhere; the last line that fits
// ends in an ellipsis where the text goes on. It asks for no width of its own, so that a long
// text or an unbroken word never widens the editor.
class RZNoteEditorRowText final : public QWidget
{
    Q_OBJECT

public:
    // Far more than the tallest row holds at the widest window, and little enough to lay out
    // at once.
    static constexpr qsizetype kMaximumShownLength = 4096;
    enum class Lines { One, AsRoomAllows };

    RZNoteEditorRowText(const QString &text, Lines lines, QWidget *parent);
    ~RZNoteEditorRowText() override;

    // The part of the text laid out, its line breaks as the row shows them.
    const QString &shownText() const { return m_shown; }
    // The lines the row shows at its size, the last one ending in an ellipsis where the text
    // goes on.
    QStringList visibleLines();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    struct Laid;
    // Lays the text out for the present size and font, unless it is laid out for them.
    const Laid &laidOut();

    QString m_shown;
    // Whether the text went on past what is laid out.
    bool m_cut = false;
    Lines m_lines;
    std::unique_ptr<Laid> m_laid;
};
