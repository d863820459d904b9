#pragma once

#include "editor/RZMediaCapture.h"
#include "editor/RZMediaPreparation.h"
#include "editor/RZMediaTemporaryFolder.h"
#include "editor/RZNoteEditorRows.h"
#include "editor/screens/RZAudioRecorderViewController.h"
#include "editor/screens/RZDrawImageViewController.h"
#include "editor/screens/RZEditorMediaBackend.h"
#include "editor/screens/RZEditorScreenSupport.h"
#include "platform/coredata/ManagedObjectID.h"
#include "platform/foundation/IndexPath.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/RZZoomingImageView.h"

#include <QFileDialog>
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>

class RZNoteEditorViewController;
class RZNoteFacet;

namespace ns
{
class ManagedObjectContext;
} // namespace ns

namespace ui
{
class ProgressOverlay;
} // namespace ui

// The note editor's media: what the Image and Audio rows play and show, and every way media
// come into a facet: files from the picture folder (cropped or not) or from anywhere, the
// camera, drawing, the clipboard and the audio recorder. Media are taken only once read and
// checked, off the main thread; a file that cannot be taken is reported and the facet keeps
// what it had. Media reach the facet only while it is still being edited.
class RZNoteEditorMedia final : public QObject,
                                private RZAudioRecorderViewControllerDelegate,
                                private RZDrawImageViewControllerDelegate
{
    Q_OBJECT

public:
    static constexpr double kInspectorFadeSeconds = 0.3;
    // The temporary files pictures pass through on their way into a facet.
    static inline const QString kPickedImageFileName = QStringLiteral("RZNoteEditorImage.png");
    static inline const QString kPastedImageFileName = QStringLiteral("NoteEditorImage.png");

    RZNoteEditorMedia(RZNoteEditorViewController *editor, RZEditorMediaBackend backend);
    ~RZNoteEditorMedia() override;

    bool isAudioInputAvailable() const;

    // The rows: their insert controls, and taps on rows that hold media.
    void insertMedia(RZNoteFacet *facet, const ns::IndexPath &row, RZNoteEditorRows::Kind kind);
    void selectImageRow(RZNoteFacet *facet, const ns::IndexPath &row, bool editing);
    void selectAudioRow(RZNoteFacet *facet);

    // What the sheets' actions do, for the facet whose row opened the sheet.
    void chooseFromLibrary(bool crop);
    void takeWithCamera(bool crop);
    void presentDrawingView(const QImage &background);
    void paste();
    void importFromOtherSources(RZMediaCapture::ImportType type);
    void presentAudioRecorder();
    void inspectImage(const QString &path);
    void dismissZoomingImageView();
    void playVideo(const QString &path);

    // Stops the facet's sound (the editor leaves the screen).
    void stopAudio();
    // Media still on their way in go nowhere (the editing ended).
    void cancelPending();

    // What is on screen, for tests.
    QFileDialog *fileDialog() const { return m_fileDialog; }
    RZMediaCapture::ImportType importType() const { return m_importType; }
    RZZoomingImageView *zoomingImageView() const { return m_zoomingImageView; }
    av::AudioPlayer *audioPlayer() const { return m_audioPlayer.get(); }
    bool isAddingMedia() const { return m_preparation.isPreparing(); }
    ui::ViewController *presentedScreen() const { return m_presented; }

private:
    // The facet a capture writes into, found again by its identifier when the media arrive.
    struct Target {
        ns::ManagedObjectID facetID;
        ns::ManagedObjectContext *context = nullptr;
    };

    bool audioRecordingViewControllerDidFinish(RZAudioRecorderViewController *recorder) override;
    void audioRecordingViewControllerDidCancel(RZAudioRecorderViewController *recorder) override;
    void drawImageViewControllerFinishedDrawingImage(
        RZDrawImageViewController *controller, const QImage &image) override;

    void setEditingFacet(RZNoteFacet *facet, const ns::IndexPath &row);
    RZNoteFacet *facetOf(const Target &target) const;
    QWidget *anchorView() const;
    QRect rowAnchor() const;
    void presentSheet(const std::shared_ptr<ui::AlertController> &sheet);
    void present(ui::ViewController *screen);
    void pickFile(const QString &title, const QString &typesTitle, const QStringList &types, const QString &folder,
        std::function<void(const QString &path)> picked);
    void addPickedFile(const QString &path, RZMediaCapture::ImportType type, bool crop);
    void cropThenAdd(const QImage &picture);
    void addPicture(const QImage &picture, const QString &fileName);
    // Reads and checks the file off the main thread, then gives it to the target facet; a file
    // of the editor's own folder is removed afterwards, whatever became of it.
    void addFile(RZFacetMedia::Kind kind, const QString &path, std::optional<double> timeLength);
    void mediaPrepared(
        const Target &target, const QString &path, const std::optional<RZFacetMedia> &media, const ns::Error &error);
    void showError(const QString &title, const ns::Error &error);

    RZNoteEditorViewController *m_editor;
    RZEditorMediaBackend m_backend;
    RZMediaPreparation m_preparation;
    RZMediaTemporaryFolder m_folder;
    Target m_target;
    ns::IndexPath m_editingIndexPath;
    RZMediaCapture::ImportType m_importType = RZMediaCapture::ImportType::None;
    QPointer<QFileDialog> m_fileDialog;
    QPointer<RZZoomingImageView> m_zoomingImageView;
    QPointer<ui::ViewController> m_presented;
    std::unique_ptr<av::AudioPlayer> m_audioPlayer;
    std::unique_ptr<ui::ProgressOverlay> m_overlay;
    rzeditor::DelayedSteps m_delays { this };
};
