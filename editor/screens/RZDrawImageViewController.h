#pragma once

#include "editor/screens/RZEditorMediaBackend.h"
#include "platform/ui/ViewController.h"

#include <QImage>
#include <QPointer>
#include <optional>

class QPushButton;
class RZDrawImageViewController;
class RZDrawingView;

class RZDrawImageViewControllerDelegate
{
public:
    virtual ~RZDrawImageViewControllerDelegate() = default;
    // Save: the finished picture, null when nothing was drawn. The editor closes itself after.
    virtual void drawImageViewControllerFinishedDrawingImage(RZDrawImageViewController *controller, const QImage &image)
        = 0;
};

// The drawing editor: the drawing view under a bar with Cancel and Save, shown over the whole
// window, on a blank canvas or over a picture. Cancel, Escape and closing the window leave
// without a word to the delegate.
class RZDrawImageViewController final : public ui::ViewController
{
    Q_OBJECT

public:
    // `canvasSide` as RZDrawingView takes it.
    explicit RZDrawImageViewController(const RZEditorMediaBackend &backend,
        std::optional<double> canvasSide = std::nullopt, QObject *parent = nullptr);

    // Shown below the strokes; set before the screen appears.
    void setBackgroundImage(const QImage &image) { m_backgroundImage = image; }
    // Not owned.
    void setDelegate(RZDrawImageViewControllerDelegate *delegate) { m_delegate = delegate; }
    RZDrawingView *drawingView();
    QPushButton *saveButton() const { return m_saveButton; }
    QPushButton *cancelButton() const { return m_cancelButton; }

    void save();
    void cancel();
    void dismissByUser() override { cancel(); }

protected:
    QWidget *loadView() override;
    void viewWillAppear(bool animated) override;

private:
    RZEditorMediaBackend m_backend;
    std::optional<double> m_canvasSide;
    QImage m_backgroundImage;
    bool m_backgroundLoaded = false;
    RZDrawImageViewControllerDelegate *m_delegate = nullptr;
    QPointer<RZDrawingView> m_drawingView;
    QPointer<QPushButton> m_saveButton;
    QPointer<QPushButton> m_cancelButton;
    bool m_closing = false;
};
