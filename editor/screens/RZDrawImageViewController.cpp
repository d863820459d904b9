/*
 * Puts a drawing view under a bar with two buttons and passes the finished picture to a delegate.
 * The view is built in loadView, the background picture goes in at the first appearance, and save
 * reads the result out again. save and cancel both set m_closing before anything else, so only the
 * first of them takes effect.
 */
#include "editor/screens/RZDrawImageViewController.h"

#include "editor/screens/RZDrawingCanvas.h"
#include "editor/screens/RZDrawingView.h"
#include "platform/foundation/LocalizedString.h"
#include "platform/ui/RZChooserDismissal.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

RZDrawImageViewController::RZDrawImageViewController(
    const RZEditorMediaBackend &backend, std::optional<double> canvasSide, QObject *parent)
    : ui::ViewController(parent)
    , m_backend(backend)
    , m_canvasSide(canvasSide)
{
    setTitle(RZLocalizedString("Draw"));
    setModalPresentationStyle(ModalPresentationStyle::FullScreen);
}

RZDrawingView *RZDrawImageViewController::drawingView()
{
    // view() comes first, as the drawing view is made in loadView.
    view();
    return m_drawingView;
}

QWidget *RZDrawImageViewController::loadView()
{
    auto *root = new QWidget;
    root->setObjectName(QStringLiteral("drawImageView"));
    auto *layout = new QVBoxLayout(root);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto *bar = new QWidget(root);
    bar->setObjectName(QStringLiteral("drawImageBar"));
    auto *barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(8, 6, 8, 6);
    m_cancelButton = new QPushButton(RZLocalizedString("Cancel"), bar);
    m_cancelButton->setObjectName(QStringLiteral("cancelButton"));
    connect(m_cancelButton, &QPushButton::clicked, this, &RZDrawImageViewController::cancel);
    auto *heading = new QLabel(title(), bar);
    heading->setAlignment(Qt::AlignCenter);
    QFont font = heading->font();
    font.setBold(true);
    heading->setFont(font);
    m_saveButton = new QPushButton(RZLocalizedString("Save"), bar);
    m_saveButton->setObjectName(QStringLiteral("saveButton"));
    m_saveButton->setDefault(true);
    connect(m_saveButton, &QPushButton::clicked, this, &RZDrawImageViewController::save);
    barLayout->addWidget(m_cancelButton);
    barLayout->addWidget(heading, 1);
    barLayout->addWidget(m_saveButton);
    layout->addWidget(bar);
    m_drawingView = new RZDrawingView(m_backend.inputDevices, m_canvasSide, root);
    layout->addWidget(m_drawingView, 1);
    return root;
}

void RZDrawImageViewController::viewWillAppear(bool animated)
{
    ui::ViewController::viewWillAppear(animated);
    // The background is loaded once, however often the screen appears; a picture set after that is
    // stored but not shown.
    if (!m_backgroundImage.isNull() && !m_backgroundLoaded) {
        m_backgroundLoaded = true;
        m_drawingView->loadBackgroundImage(m_backgroundImage);
    }
    // Keys go to the canvas from the start and not to a button of the bar.
    m_drawingView->canvas()->setFocus();
}

void RZDrawImageViewController::save()
{
    if (m_closing)
        return;
    // Set before the delegate is called, so that a save or cancel made from within that call
    // returns at once.
    m_closing = true;
    // The picture is handed over before the dismissal, while the drawing view can still be read.
    // Without a delegate the screen just closes.
    if (m_delegate)
        m_delegate->drawImageViewControllerFinishedDrawingImage(this, m_drawingView->image());
    ui::dismissChooser(this);
}

// Closes as save does, but the drawing is not read and the delegate is not called.
void RZDrawImageViewController::cancel()
{
    if (m_closing)
        return;
    m_closing = true;
    ui::dismissChooser(this);
}
