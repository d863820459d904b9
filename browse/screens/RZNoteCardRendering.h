#pragma once

#include "browse/RZNoteCardGeometry.h"

#include <QColor>
#include <QImage>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>

class QPainter;

namespace ns
{
class OperationQueue;
}

// The pictures every card of the card index is made of, drawn once per process at one pixel
// per point of a card's bounds and only read afterwards, from any thread.
struct RZNoteCardImages {
    QImage lightCard;
    QImage darkCard;
    QImage lightMultipleFacetsCard;
    QImage darkMultipleFacetsCard;
    QImage audioIcon;
    QImage dueStripe;
    QImage flagBadge;
    QImage wrongBadge;
    QImage dropCursor;

    static const RZNoteCardImages &shared();
    const QImage &background(RZNoteCardBackground background) const;
};

// What a card shows, copied on the main thread so that its picture can be drawn anywhere while
// the card itself goes on changing.
struct RZNoteCardContent {
    QSizeF bounds { 210, 300 };
    // Pixels of the picture per point of the bounds: a card is drawn at the size it shows.
    double scale = 1;
    QString text;
    QImage image;
    QImage videoPosterImage;
    bool hasAudio = false;
    bool isDue = false;
    bool isFlagged = false;
    bool isMarkedWrong = false;
    bool flappedUp = false;
    bool noteHasMultipleFacets = false;
    bool isInSpreadMode = false;
    QColor textColor = QColor::fromRgbF(0.1f, 0.1f, 0.1f);

    RZNoteCardGeometry geometry() const;
};

// The card's front over its background: text, picture, video poster with its film holes,
// audio icon, and the due, wrong and flag markers. Nothing for a null painter.
void RZDrawNoteCardFront(QPainter *painter, const RZNoteCardContent &content);
void RZDrawNoteCardText(QPainter &painter, const RZNoteCardContent &content);

// Draws one card's picture, on the main thread for a card on screen and on the render queue
// for the others. It checks before every stage whether it was cancelled, and hands a finished
// picture to `deliver` on the main thread only while not cancelled; the delivery itself
// checks again there, so a card changed or removed meanwhile never gets an old picture.
class RZNoteCellRenderOperation : public std::enable_shared_from_this<RZNoteCellRenderOperation>
{
public:
    enum class Stage { Begin, Front, Image, Delivery };
    using Delivery = std::function<void(const QImage &picture)>;

    RZNoteCellRenderOperation(RZNoteCardContent content, QImage background, Delivery deliver);

    // Runs the stages on the calling thread. Only once.
    void start();
    void cancel() { m_cancelled = true; }
    bool isCancelled() const { return m_cancelled; }
    bool isExecuting() const { return m_executing; }
    bool isFinished() const { return m_finished; }
    // Told of each stage before the operation looks at whether it was cancelled; tests cancel
    // from here.
    void setStageObserver(std::function<void(Stage)> observer) { m_observer = std::move(observer); }

    // The queue of the cards off screen: at most four at once.
    static ns::OperationQueue &renderQueue();
    static constexpr int kConcurrentRenders = 4;

private:
    bool goesOn(Stage stage);
    void finish();

    const RZNoteCardContent m_content;
    const QImage m_background;
    Delivery m_deliver;
    std::function<void(Stage)> m_observer;
    std::atomic<bool> m_cancelled { false };
    std::atomic<bool> m_executing { false };
    std::atomic<bool> m_finished { false };
};
