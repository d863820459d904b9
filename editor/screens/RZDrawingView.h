#pragma once

#include "editor/RZPencilDetector.h"

#include <QColor>
#include <QList>
#include <QPointer>
#include <QSizeF>
#include <QWidget>
#include <memory>
#include <optional>

class QAbstractButton;
class QCheckBox;
class QScrollArea;
class QToolButton;
class RZDrawingCanvas;

// The drawing editor's view: the canvas in a scrolling, zooming area, a row of stroke colours,
// the drag button, undo and redo, and on the pad the pen-only switch when a tablet pen is
// connected. Choosing a colour draws; the drag button moves the canvas instead. Ctrl+wheel, +
// and - zoom; Ctrl+Z and Ctrl+Shift+Z undo and redo.
class RZDrawingView final : public QWidget, private RZPencilDetectorDelegate
{
    Q_OBJECT

public:
    // The user's choice of drawing with the pen alone; not registered, so off until chosen.
    static inline const QString kUserDefaultsOnlyPencilKey = QStringLiteral("kUserDefaultsOnlyPencilKey");
    static constexpr double kMinimumZoomScale = 0.25;
    static constexpr double kMaximumZoomScale = 4;
    static constexpr double kZoomStep = 1.25;

    // `canvasSide` is the side of the square canvas; none takes the longer side of the screen.
    explicit RZDrawingView(RZPencilDetector::DeviceLister inputDevices, std::optional<double> canvasSide = std::nullopt,
        QWidget *parent = nullptr);
    ~RZDrawingView() override;

    RZDrawingCanvas *canvas() const { return m_canvas; }
    QScrollArea *scrollView() const { return m_scrollView; }
    QSizeF canvasSize() const;
    bool isInDrawingMode() const;
    // The finished picture; null when nothing is drawn or everything was undone.
    QImage image() const;
    // Shows the picture below the strokes, scaled down to fit the canvas.
    void loadBackgroundImage(const QImage &image);

    QList<QToolButton *> strokeColorButtons() const { return m_strokeColorButtons; }
    QToolButton *blackStrokeButton() const { return m_strokeColorButtons.value(0); }
    QToolButton *dragButton() const { return m_dragButton; }
    QToolButton *undoButton() const { return m_undoButton; }
    QToolButton *redoButton() const { return m_redoButton; }
    QWidget *pencilControlContainer() const { return m_pencilControlContainer; }
    QCheckBox *pencilOnlySwitch() const { return m_pencilOnlySwitch; }
    RZPencilDetector *pencilDetector() const { return m_pencilDetector.get(); }

    void changeStrokeColor(QToolButton *colorButton);
    void toggleDragMode();
    void undo();
    void redo();
    void pencilOnlyToggled(bool pencilOnly);
    void setZoomScale(double scale);
    void updateUndoRedoStatus();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void pencilDetectorConnectionStateDidChange(RZPencilDetector *detector) override;
    void highlight(QAbstractButton *selected);

    QPointer<QScrollArea> m_scrollView;
    QPointer<RZDrawingCanvas> m_canvas;
    QList<QToolButton *> m_strokeColorButtons;
    QPointer<QToolButton> m_dragButton;
    QPointer<QToolButton> m_undoButton;
    QPointer<QToolButton> m_redoButton;
    QPointer<QWidget> m_pencilControlContainer;
    QPointer<QCheckBox> m_pencilOnlySwitch;
    RZPencilDetector::DeviceLister m_inputDevices;
    std::unique_ptr<RZPencilDetector> m_pencilDetector;
    std::optional<QPoint> m_dragStart;
    QPoint m_dragScrollStart;
};
