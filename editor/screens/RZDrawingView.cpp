/*
 * Builds the drawing editor's view and turns toolbar clicks, shortcuts, wheel and mouse events
 * into calls on the canvas, which holds the strokes, the mode and the zoom. An event filter sees
 * the events of the canvas and of the area around it first: it keeps those that zoom or scroll and
 * lets the rest through, so that the canvas can draw. The undo and redo buttons are refreshed
 * after each stroke, undo and redo. On the pad a pen detector lives while the view is shown, and
 * its reports decide whether the saved pen-only choice is applied.
 */
#include "editor/screens/RZDrawingView.h"

#include "editor/screens/RZDrawingCanvas.h"
#include "platform/foundation/LocalizedString.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Device.h"

#include <QCheckBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>

namespace
{

// The colours a stroke can take; black first, the one chosen at the start.
struct StrokeColor {
    const char *name;
    QColor color;
};
// blackStrokeButton() returns the button made from the first entry, so black has to stay at the
// top. Each name serves twice: as the key for the translated label and, untranslated, in the
// button's object name.
const StrokeColor kStrokeColors[] = {
    { "Black", QColor(0, 0, 0) },
    { "Red", QColor(220, 40, 40) },
    { "Orange", QColor(245, 150, 30) },
    { "Green", QColor(40, 160, 70) },
    { "Blue", QColor(40, 100, 220) },
    { "White", QColor(255, 255, 255) },
};
const QColor kHighlightColor = QColor(Qt::yellow);
constexpr int kColorButtonSize = 30;

double screenCanvasSide()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    const QSize size = screen ? screen->size() : QSize(1024, 1024);
    return std::max(size.width(), size.height());
}

// The drag button has no strokeColor property, so its fill is invalid and falls back to the
// palette's button colour. Transparent is written as a word because QColor::name() drops alpha and
// would give black; the border still takes its 3 pixels.
void setBorder(QToolButton *button, const QColor &border)
{
    const QColor fill = button->property("strokeColor").value<QColor>();
    button->setStyleSheet(QStringLiteral("QToolButton { background: %1; border: 3px solid %2; border-radius: 4px; }")
                              .arg(fill.isValid() ? fill.name() : QStringLiteral("palette(button)"),
                                  border.alpha() == 0 ? QStringLiteral("transparent") : border.name()));
}

} // namespace

RZDrawingView::RZDrawingView(
    RZPencilDetector::DeviceLister inputDevices, std::optional<double> canvasSide, QWidget *parent)
    : QWidget(parent)
    , m_inputDevices(std::move(inputDevices))
{
    setObjectName(QStringLiteral("drawingView"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    m_scrollView = new QScrollArea(this);
    m_scrollView->setObjectName(QStringLiteral("drawingScrollView"));
    m_scrollView->setAlignment(Qt::AlignCenter);
    m_scrollView->setBackgroundRole(QPalette::Dark);
    m_canvas = new RZDrawingCanvas;
    m_scrollView->setWidget(m_canvas);
    m_scrollView->viewport()->installEventFilter(this);
    m_canvas->installEventFilter(this);
    layout->addWidget(m_scrollView, 1);

    auto *bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("drawingToolbar"));
    auto *rows = new QVBoxLayout(bar);
    rows->setContentsMargins(8, 6, 8, 6);
    auto *tools = new QHBoxLayout;
    rows->addLayout(tools);
    for (const StrokeColor &stroke : kStrokeColors) {
        auto *button = new QToolButton(bar);
        const QString name = RZLocalizedString(QString::fromLatin1(stroke.name));
        button->setObjectName(QStringLiteral("strokeColorButton") + QString::fromLatin1(stroke.name));
        button->setAccessibleName(name);
        button->setToolTip(name);
        button->setFixedSize(kColorButtonSize, kColorButtonSize);
        button->setProperty("strokeColor", stroke.color);
        connect(button, &QToolButton::clicked, this, [this, button] { changeStrokeColor(button); });
        tools->addWidget(button);
        m_strokeColorButtons.append(button);
    }
    // A phone's window is too narrow for the colours and the tools in one row.
    if (ui::Device::userInterfaceIdiom() == ui::Device::Idiom::Phone) {
        tools->addStretch();
        tools = new QHBoxLayout;
        rows->addLayout(tools);
    } else {
        tools->addSpacing(12);
    }
    // Captures tools by reference and adds to whatever row it then points to: the second one on a
    // phone, the only one elsewhere.
    const auto toolButton = [&](const QString &objectName, const QString &title) {
        auto *button = new QToolButton(bar);
        button->setObjectName(objectName);
        button->setText(title);
        button->setAccessibleName(title);
        tools->addWidget(button);
        return button;
    };
    m_dragButton = toolButton(QStringLiteral("dragButton"), RZLocalizedString("Move"));
    m_dragButton->setToolTip(RZLocalizedString("Move the canvas instead of drawing"));
    connect(m_dragButton, &QToolButton::clicked, this, &RZDrawingView::toggleDragMode);
    tools->addStretch();
    m_pencilControlContainer = new QWidget(bar);
    m_pencilControlContainer->setObjectName(QStringLiteral("pencilControlContainer"));
    auto *pencil = new QHBoxLayout(m_pencilControlContainer);
    pencil->setContentsMargins(0, 0, 0, 0);
    m_pencilOnlySwitch = new QCheckBox(RZLocalizedString("Draw with the Pen Only"), m_pencilControlContainer);
    m_pencilOnlySwitch->setObjectName(QStringLiteral("pencilOnlySwitch"));
    // clicked, unlike toggled, is not emitted by setChecked(), so showing the saved choice when a
    // pen appears does not write it back.
    connect(m_pencilOnlySwitch, &QCheckBox::clicked, this, &RZDrawingView::pencilOnlyToggled);
    pencil->addWidget(m_pencilOnlySwitch);
    tools->addWidget(m_pencilControlContainer);
    tools->addStretch();
    m_undoButton = toolButton(QStringLiteral("undoButton"), RZLocalizedString("Undo"));
    connect(m_undoButton, &QToolButton::clicked, this, &RZDrawingView::undo);
    m_redoButton = toolButton(QStringLiteral("redoButton"), RZLocalizedString("Redo"));
    connect(m_redoButton, &QToolButton::clicked, this, &RZDrawingView::redo);
    layout->addWidget(bar);

    auto *undoKey = new QShortcut(QKeySequence::Undo, this);
    connect(undoKey, &QShortcut::activated, this, &RZDrawingView::undo);
    auto *redoKey = new QShortcut(QKeySequence::Redo, this);
    connect(redoKey, &QShortcut::activated, this, &RZDrawingView::redo);
    auto *zoomIn = new QShortcut(QKeySequence::ZoomIn, this);
    connect(zoomIn, &QShortcut::activated, this, [this] { setZoomScale(m_canvas->zoomScale() * kZoomStep); });
    auto *zoomOut = new QShortcut(QKeySequence::ZoomOut, this);
    connect(zoomOut, &QShortcut::activated, this, [this] { setZoomScale(m_canvas->zoomScale() / kZoomStep); });

    const double side = canvasSide.value_or(screenCanvasSide());
    m_canvas->setCanvasSize(QSizeF(side, side));
    // Needs the canvas size set just above, since the thickness is derived from it.
    m_canvas->drawing().setCurveThickness(RZDrawing::thicknessForCanvasSize(m_canvas->canvasSize()));
    m_canvas->strokeEnded = [this] { updateUndoRedoStatus(); };
    // Takes the same path as a click, so mode, cursor, colour and border agree from the start. The
    // drag button must exist by now, as highlight() styles it too.
    changeStrokeColor(blackStrokeButton());
    // Off until a detector reports a pen, so that a saved pen-only choice cannot keep the mouse
    // from drawing where there is no pen.
    m_canvas->setPencilOnly(false);
    m_pencilControlContainer->hide();
    updateUndoRedoStatus();
}

RZDrawingView::~RZDrawingView() = default;

// A repeated show keeps the detector it has. The lister is handed over without a move, since every
// later show needs m_inputDevices again.
void RZDrawingView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Pens are looked for on the pad, and only while the editor is on screen.
    if (!m_pencilDetector && ui::Device::userInterfaceIdiom() == ui::Device::Idiom::Pad)
        m_pencilDetector
            = std::make_unique<RZPencilDetector>(static_cast<RZPencilDetectorDelegate *>(this), m_inputDevices);
}

void RZDrawingView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_pencilDetector.reset();
}

QSizeF RZDrawingView::canvasSize() const
{
    return m_canvas->canvasSize();
}

bool RZDrawingView::isInDrawingMode() const
{
    return m_canvas->isInDrawingMode();
}

QImage RZDrawingView::image() const
{
    return m_canvas->drawing().canvasImage();
}

// Fits the picture to the canvas as it is now, then gives the canvas that size: 1200 by 300 on a
// 600 square makes both 600 by 150. A further picture would be fitted to the reduced canvas, not
// to the first square.
void RZDrawingView::loadBackgroundImage(const QImage &image)
{
    if (image.isNull())
        return;
    const QSizeF size = RZDrawing::sizeScaledToFit(QSizeF(image.size()), m_canvas->canvasSize());
    m_canvas->setCanvasSize(size);
    m_canvas->drawing().setBackgroundImage(image);
    m_canvas->drawing().resizeBackgroundImage(size);
    m_canvas->update();
}

void RZDrawingView::highlight(QAbstractButton *selected)
{
    for (QToolButton *button : std::as_const(m_strokeColorButtons))
        setBorder(button, button == selected ? kHighlightColor : QColor(Qt::transparent));
    setBorder(m_dragButton, m_dragButton == selected ? kHighlightColor : QColor(Qt::transparent));
}

// Choosing a colour, even the current one, also ends drag mode. Null is ignored because
// blackStrokeButton() gives null when there are no buttons.
void RZDrawingView::changeStrokeColor(QToolButton *colorButton)
{
    if (!colorButton)
        return;
    m_canvas->setDrawingMode(true);
    m_canvas->setCursor(Qt::CrossCursor);
    m_canvas->drawing().setCurveColor(colorButton->property("strokeColor").value<QColor>());
    highlight(colorButton);
}

// A second click stays in drag mode; choosing a colour goes back to drawing.
void RZDrawingView::toggleDragMode()
{
    m_canvas->setDrawingMode(false);
    m_canvas->setCursor(Qt::OpenHandCursor);
    highlight(m_dragButton);
}

void RZDrawingView::undo()
{
    // The shortcut gets here even while the button is disabled, so the check is repeated.
    if (m_canvas->drawing().canUndo())
        m_canvas->undo();
    updateUndoRedoStatus();
}

void RZDrawingView::redo()
{
    if (m_canvas->drawing().canRedo())
        m_canvas->redo();
    updateUndoRedoStatus();
}

void RZDrawingView::updateUndoRedoStatus()
{
    m_undoButton->setEnabled(m_canvas->drawing().canUndo());
    m_redoButton->setEnabled(m_canvas->drawing().canRedo());
}

void RZDrawingView::pencilOnlyToggled(bool pencilOnly)
{
    m_canvas->setPencilOnly(pencilOnly);
    ns::UserDefaults::standardUserDefaults().setBool(kUserDefaultsOnlyPencilKey, pencilOnly);
}

// A key never set reads as false, so a first pen leaves all pointers drawing. When the pen goes,
// only the canvas is freed; the saved choice stays for its return.
void RZDrawingView::pencilDetectorConnectionStateDidChange(RZPencilDetector *detector)
{
    if (detector->isPencilConnected()) {
        const bool pencilOnly = ns::UserDefaults::standardUserDefaults().boolForKey(kUserDefaultsOnlyPencilKey);
        m_pencilControlContainer->show();
        m_pencilOnlySwitch->setChecked(pencilOnly);
        m_canvas->setPencilOnly(pencilOnly);
    } else {
        m_pencilControlContainer->hide();
        m_canvas->setPencilOnly(false);
    }
}

// The limits hold for keys and wheel alike: at 4, a step in asks for 5 and stays at 4.
void RZDrawingView::setZoomScale(double scale)
{
    m_canvas->setZoomScale(std::clamp(scale, kMinimumZoomScale, kMaximumZoomScale));
}

// Returning true keeps an event from the watched widget, false passes it on. m_dragStart is set
// only from the press that starts a drag to the next release, so moves without it go on to the
// canvas.
bool RZDrawingView::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::Wheel: {
        auto *wheel = static_cast<QWheelEvent *>(event);
        if (!(wheel->modifiers() & Qt::ControlModifier))
            return false;
        // Qt reports 120 for one notch. Finer wheels give fractions: 60 is half a step, a factor
        // of about 1.12, and a negative value zooms out.
        const double steps = wheel->angleDelta().y() / 120.0;
        setZoomScale(m_canvas->zoomScale() * std::pow(kZoomStep, steps));
        return true;
    }
    case QEvent::MouseButtonPress: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        // In drag mode, or beside the canvas, a drag moves the canvas.
        if (mouse->button() != Qt::LeftButton || (watched == m_canvas && m_canvas->isInDrawingMode()))
            return false;
        // Global, because the canvas moves under the pointer during the drag and its own
        // coordinates would shift with it.
        m_dragStart = mouse->globalPosition().toPoint();
        m_dragScrollStart
            = QPoint(m_scrollView->horizontalScrollBar()->value(), m_scrollView->verticalScrollBar()->value());
        return true;
    }
    case QEvent::MouseMove: {
        if (!m_dragStart)
            return false;
        const QPoint moved = static_cast<QMouseEvent *>(event)->globalPosition().toPoint() - *m_dragStart;
        // Scrolling runs against the pointer: from a value of 0, moving 50 to the left gives 50.
        // Counting from the start of the drag keeps the canvas under the pointer even after a
        // scroll bar has clamped at its end.
        m_scrollView->horizontalScrollBar()->setValue(m_dragScrollStart.x() - moved.x());
        m_scrollView->verticalScrollBar()->setValue(m_dragScrollStart.y() - moved.y());
        return true;
    }
    case QEvent::MouseButtonRelease:
        if (!m_dragStart)
            return false;
        m_dragStart.reset();
        return true;
    default:
        return false;
    }
}
