/*
 * Shows the camera's frames in a viewfinder and hands one captured picture to the taken callback.
 * The camera runs from the time the screen has appeared until it starts to disappear, and reports
 * frames and pictures through two handlers set in the constructor. A good picture or a cancel sets
 * m_closing, after which later pictures are ignored; a failed capture leaves the screen open for
 * another try.
 */
#include "editor/screens/RZCameraViewController.h"

#include "platform/foundation/LocalizedString.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/Presenter.h"
#include "platform/ui/RZChooserDismissal.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

RZCameraViewController::RZCameraViewController(const RZEditorMediaBackend &backend, QObject *parent)
    : ui::ViewController(parent)
    , m_camera(backend.makeCamera())
{
    setTitle(RZLocalizedString("Take with Camera"));
    setPreferredContentSize(kPreferredSize);
    // Set before the camera is started, because a camera may report its first frame from within
    // start().
    m_camera->setFrameHandler([this](const QImage &frame) { showFrame(frame); });
    m_camera->setCapturedHandler(
        [this](const QImage &picture, const ns::Error &error) { pictureTaken(picture, error); });
}

RZCameraViewController::~RZCameraViewController()
{
    // The handlers go first, so that nothing reported while stopping reaches an object being
    // destroyed. The camera may have been stopped already when the screen disappeared, so stop()
    // must bear being called twice.
    m_camera->setFrameHandler({});
    m_camera->setCapturedHandler({});
    m_camera->stop();
}

QWidget *RZCameraViewController::loadView()
{
    auto *root = new QWidget;
    root->setObjectName(QStringLiteral("cameraView"));
    root->setMinimumSize(kPreferredSize);
    auto *layout = new QVBoxLayout(root);
    layout->setContentsMargins(0, 0, 0, 8);
    m_viewfinder = new QLabel(root);
    m_viewfinder->setObjectName(QStringLiteral("viewfinder"));
    m_viewfinder->setAlignment(Qt::AlignCenter);
    m_viewfinder->setMinimumSize(320, 240);
    m_viewfinder->setAutoFillBackground(true);
    m_viewfinder->setBackgroundRole(QPalette::Shadow);
    // The stretch factor gives the viewfinder all spare height, while the button bar keeps its
    // own.
    layout->addWidget(m_viewfinder, 1);
    auto *bar = new QHBoxLayout;
    bar->setContentsMargins(8, 0, 8, 0);
    m_cancelButton = new QPushButton(RZLocalizedString("Cancel"), root);
    m_cancelButton->setObjectName(QStringLiteral("cancelButton"));
    connect(m_cancelButton, &QPushButton::clicked, this, &RZCameraViewController::cancel);
    m_takeButton = new QPushButton(RZLocalizedString("Take Picture"), root);
    m_takeButton->setObjectName(QStringLiteral("takePictureButton"));
    m_takeButton->setDefault(true);
    connect(m_takeButton, &QPushButton::clicked, this, &RZCameraViewController::takePicture);
    bar->addWidget(m_cancelButton);
    bar->addStretch();
    bar->addWidget(m_takeButton);
    layout->addLayout(bar);
    return root;
}

void RZCameraViewController::viewDidAppear(bool animated)
{
    ui::ViewController::viewDidAppear(animated);
    m_camera->start();
    m_takeButton->setFocus();
}

void RZCameraViewController::viewWillDisappear(bool animated)
{
    ui::ViewController::viewWillDisappear(animated);
    m_camera->stop();
}

void RZCameraViewController::showFrame(const QImage &frame)
{
    // The frame is kept at full size, and only the label's copy is scaled: 640x480 in a 340x300
    // label is drawn at 340x255.
    m_frame = frame;
    if (m_viewfinder)
        m_viewfinder->setPixmap(
            QPixmap::fromImage(frame.scaled(m_viewfinder->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation)));
}

void RZCameraViewController::takePicture()
{
    // The result comes through pictureTaken, possibly before capture() returns.
    if (!m_closing)
        m_camera->capture();
}

void RZCameraViewController::pictureTaken(const QImage &picture, const ns::Error &error)
{
    if (m_closing)
        return;
    // A null picture is what marks failure; the error only supplies the alert's words.
    if (picture.isNull()) {
        auto alert = ui::AlertController::alertControllerWithTitle(
            error.localizedDescription(), error.localizedRecoverySuggestion());
        alert->addAction({ RZLocalizedString("OK"), ui::AlertAction::Style::Cancel, {} });
        ui::Presenter::shared().presentAlert(alert, isViewLoaded() ? view() : nullptr);
        return;
    }
    m_closing = true;
    // Dismissing may destroy this controller, so the callback is copied first and no member is
    // touched afterwards.
    const std::function<void(const QImage &)> handler = taken;
    ui::dismissChooser(this);
    if (handler)
        handler(picture);
}

void RZCameraViewController::cancel()
{
    if (m_closing)
        return;
    // The callback is not run on cancel, and a capture still under way is dropped when it reports.
    m_closing = true;
    ui::dismissChooser(this);
}
