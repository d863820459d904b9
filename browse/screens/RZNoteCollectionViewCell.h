#pragma once

#include "browse/RZNoteCardGeometry.h"
#include "browse/screens/RZNoteCardRendering.h"
#include "browse/screens/RZNotesViewCell.h"

#include <QGraphicsObject>
#include <QImage>
#include <QString>
#include <QTransform>
#include <memory>

namespace ns
{
class Operation;
}

// One card of the card index: one facet of one note. The view places it and sets its state;
// the data source fills in its content. Its picture is drawn at twice its size on screen, at
// once for a card on screen and in the background for the others; until a picture is there
// the card shows its blank background. Its origin is the middle of its left edge, about which
// it turns.
class RZNoteCollectionViewCell : public QGraphicsObject
{
    Q_OBJECT

public:
    // The degrees a selected card wobbles by, either way.
    static constexpr double kJiggleDegrees = 1.0;
    static constexpr double kJiggleSeconds = 0.1;

    explicit RZNoteCollectionViewCell(QGraphicsItem *parent = nullptr);
    ~RZNoteCollectionViewCell() override;

    // Content, from the data source.
    const QString &text() const { return m_text; }
    void setText(const QString &text);
    // A card shows a few lines, laid out each time it is drawn: the data source gives a text
    // of megabytes by its beginning, as long as a row of the notes list keeps.
    static constexpr qsizetype kMaximumTextLength = RZNoteRow::kMaximumTextLength;
    const QImage &image() const { return m_image; }
    void setImage(const QImage &image);
    const QImage &videoPosterImage() const { return m_videoPosterImage; }
    void setVideoPosterImage(const QImage &image) { m_videoPosterImage = image; }
    bool hasAudio() const { return m_hasAudio; }
    void setHasAudio(bool hasAudio);
    bool isDue() const { return m_isDue; }
    void setIsDue(bool isDue);
    bool isFlagged() const { return m_isFlagged; }
    void setIsFlagged(bool isFlagged);
    bool isMarkedWrong() const { return m_isMarkedWrong; }
    void setIsMarkedWrong(bool isMarkedWrong) { m_isMarkedWrong = isMarkedWrong; }

    // State, from the view.
    bool flappedUp() const { return m_flappedUp; }
    void setFlappedUp(bool flappedUp);
    bool isAtBack() const { return m_isAtBack; }
    void setIsAtBack(bool isAtBack);
    bool noteHasMultipleFacets() const { return m_noteHasMultipleFacets; }
    void setNoteHasMultipleFacets(bool multiple);
    bool isOnScreen() const { return m_isOnScreen; }
    void setIsOnScreen(bool onScreen) { m_isOnScreen = onScreen; }
    bool isInSpreadMode() const { return m_isInSpreadMode; }
    void setIsInSpreadMode(bool spread);
    // 0 not selected; any other value selected. Back to 0 also puts the card down.
    int selectionState() const { return m_selectionState; }
    void setSelectionState(int state);
    bool canDrawInBackground() const { return m_canDrawInBackground; }
    void setCanDrawInBackground(bool can) { m_canDrawInBackground = can; }
    bool isPoppedForDrag() const { return m_isPoppedForDrag; }
    void setIsPoppedForDrag(bool popped);

    // Its size, twice that on screen.
    QSizeF bounds() const { return m_bounds; }
    void setBounds(const QSizeF &bounds);
    // Pixels of its picture per point of its bounds; 1 unless set.
    double renderScale() const { return m_renderScale; }
    void setRenderScale(double scale);
    RZNoteCardGeometry geometry() const;
    QRectF contentRect() const { return geometry().contentRect(); }

    // Where it stands and how it is turned, as the view last set them; the item may still be
    // on its way there, showing the presented ones.
    const QPointF &cardPosition() const { return m_cardPosition; }
    void setCardPosition(const QPointF &position) { m_cardPosition = position; }
    QTransform presentedTransform() const { return m_presentedTransform; }
    void setPresentation(const QPointF &position, const QTransform &transform);
    // Its depth among the cards comes from its place (a spread card lies behind its left
    // neighbour) and from its pose (a stacked card behind the front one, a lifted or carried
    // card above the others).
    void setPlacementDepth(double depth);
    void setPoseDepth(double depth);

    // Drawing. A change that shows marks the card for display; the display runs on the next
    // turn of the event loop unless the view asks for it first.
    bool needsDisplay() const { return m_needsDisplay; }
    void setNeedsDisplay();
    void displayIfNeeded();
    // Cancels the drawing under way and starts a new one.
    void display();
    const QImage &contents() const { return m_contents; }
    bool hasRenderedContents() const { return m_rendered; }
    const std::shared_ptr<RZNoteCellRenderOperation> &drawingOperation() const { return m_drawingOperation; }
    RZNoteCardBackground background() const;
    // What a drawing shows now.
    RZNoteCardContent snapshot() const;

    // The wobble of a selected card, worked out from a clock in seconds.
    bool isJiggling() const { return m_jiggling; }
    void updateSelectionJiggleAnimation();
    void updateJiggle(double now);

    // Takes the card off the scene and stops its drawing.
    void removeFromSuperlayer();

    QRectF boundingRect() const override;
    void paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *widget) override;

private:
    void setDrawingOperation(std::shared_ptr<RZNoteCellRenderOperation> operation);
    void applyTransform();

    QString m_text;
    QImage m_image;
    QImage m_videoPosterImage;
    bool m_hasAudio = false;
    bool m_isDue = false;
    bool m_isFlagged = false;
    bool m_isMarkedWrong = false;
    bool m_flappedUp = false;
    bool m_isAtBack = false;
    bool m_noteHasMultipleFacets = false;
    bool m_isOnScreen = false;
    bool m_isInSpreadMode = false;
    int m_selectionState = 0;
    bool m_canDrawInBackground = true;
    bool m_isPoppedForDrag = false;
    QSizeF m_bounds { 210, 300 };
    double m_renderScale = 1;

    QPointF m_cardPosition;
    QTransform m_presentedTransform;
    double m_placementDepth = 0;
    double m_poseDepth = 0;
    bool m_jiggling = false;
    double m_jiggleAmplitude = 0;
    double m_jiggleOffset = 0;
    double m_jiggleAngle = 0;

    bool m_needsDisplay = false;
    bool m_displayQueued = false;
    QImage m_contents;
    bool m_rendered = false;
    std::shared_ptr<RZNoteCellRenderOperation> m_drawingOperation;
    // Counts the drawings begun; a picture is taken only from the latest.
    quint64 m_drawings = 0;
    std::weak_ptr<ns::Operation> m_queued;
};
