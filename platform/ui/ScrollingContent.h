#pragma once

#include <QPointer>
#include <QScrollArea>

namespace ui
{

// Content that scrolls inside its window where the window has less room than the content
// needs, as on a small screen. It asks its window for the content's size and minimum, up to
// the room it is given, so that the window stays within the screen and scroll bars show
// what does not fit; with room to spare it looks and behaves as the content alone.
class ScrollingContent : public QScrollArea
{
    Q_OBJECT

public:
    explicit ScrollingContent(QWidget *parent = nullptr);

    // Moves the widgets that `view`'s layout manages into scrolling content that fills the
    // view, with the view's own minimum size; null for a view that lays out nothing.
    static ScrollingContent *aroundLayoutOf(QWidget *view);
    // Scrolls `content`, which takes the view's size where it can.
    void setContent(QWidget *content);

    // The most the content asks of its window; a size of -1 in a direction leaves it
    // unbounded there.
    void setRoom(const QSize &room);
    const QSize &room() const { return m_room; }
    // Keeps `window`, in which this stands, at most `bound` however what it shows changes: the
    // content has the room left once what stands beside it in the window has its minimum. A
    // larger size the user gives the window is its bound from then on.
    void fitWindowInto(QWidget *window, const QSize &bound);
    // What the content needs, whatever the room.
    QSize contentMinimumSize() const;

    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    // Keys go on to the window: the content and its screen answer them, not the scroll bars.
    void keyPressEvent(QKeyEvent *event) override;

private:
    QSize withinRoom(const QSize &size) const;
    void takeRoomLeftInWindow();

    QSize m_room { -1, -1 };
    QPointer<QWidget> m_window;
    QSize m_bound;
};

} // namespace ui
