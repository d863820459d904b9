/*
 * Shows and plays the media of the note editor's facets, and adds new media from files, the
 * camera, the pasteboard, a drawing or the sound recorder. A tap on a row being edited first
 * stores its facet and row as the target, then a sheet picks the source. Sources other than the
 * recorder end in addFile, which hands a path to the preparation; mediaPrepared then looks the
 * facet up again and replaces its media. The recorder's file goes straight into the facet. The
 * target must be set before a source is used, because the sources take no facet of their own.
 */
#include "editor/screens/RZNoteEditorMedia.h"

#include "editor/RZNoteEditing.h"
#include "editor/screens/RZCameraViewController.h"
#include "editor/screens/RZCropImageViewController.h"
#include "editor/screens/RZEditorStoryboardNames.h"
#include "editor/screens/RZNoteEditorViewController.h"
#include "model/RZNote.h"
#include "model/RZNoteFacet.h"
#include "platform/coredata/ManagedObjectContext.h"
#include "platform/foundation/LocalizedString.h"
#include "platform/graphics/RZImageDecoding.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/Fade.h"
#include "platform/ui/FileDialogFolder.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Pasteboard.h"
#include "platform/ui/Presenter.h"
#include "platform/ui/ProgressOverlay.h"
#include "platform/ui/RZZoomingImageView.h"
#include "platform/ui/Storyboard.h"
#include "screenkit/RZBrowseStoryboardNames.h"
#include "screenkit/RZErrorAlert.h"
#include "screenkit/RZMoviePlayerViewController.h"

#include <QAbstractButton>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QStandardPaths>

namespace
{

using RZMediaCapture::ImportType;

// Turns a list of actions into an action sheet. A cancel entry gets an empty handler, so run is
// called just for the other entries.
template <typename Action>
std::shared_ptr<ui::AlertController> sheetOf(const QString &title,
    const QList<RZMediaCapture::SheetAction<Action>> &actions, const std::function<void(Action)> &run)
{
    auto sheet = ui::AlertController::alertControllerWithTitle(title, {}, ui::AlertController::Style::ActionSheet);
    for (const RZMediaCapture::SheetAction<Action> &action : actions) {
        if (action.isCancel) {
            sheet->addAction({ action.title, ui::AlertAction::Style::Cancel, {} });
            continue;
        }
        // Copied out of the list, because the handler runs after the loop, when the list passed in
        // may be gone.
        const Action chosen = action.action;
        sheet->addAction({ action.title, ui::AlertAction::Style::Default, [run, chosen] { run(chosen); } });
    }
    return sheet;
}

QString addingFailedTitle()
{
    return RZLocalizedString("The Media Could Not Be Added");
}

// The user's folder of that kind, or the home folder where there is none.
QString standardFolder(QStandardPaths::StandardLocation location)
{
    // Qt may return an empty path or name a folder that does not exist; isDir() is false for both,
    // which leads to the home folder.
    const QString folder = QStandardPaths::writableLocation(location);
    return QFileInfo(folder).isDir() ? folder : QDir::homePath();
}

} // namespace

// The editor is the QObject parent and so deletes this object. The preparation reads m_backend,
// not the parameter, which has been moved from by then; m_backend must therefore stay declared
// before m_preparation.
RZNoteEditorMedia::RZNoteEditorMedia(RZNoteEditorViewController *editor, RZEditorMediaBackend backend)
    : QObject(editor)
    , m_editor(editor)
    , m_backend(std::move(backend))
    , m_preparation(m_backend.readDuration)
{
}

RZNoteEditorMedia::~RZNoteEditorMedia()
{
    // Delayed steps may hold this object's address, so they are dropped before the rest is taken
    // down. The file dialog is a child of the editor's window, not of this object, and would
    // outlive it if it were not deleted here.
    m_delays.cancelAll();
    stopAudio();
    delete m_fileDialog;
}

bool RZNoteEditorMedia::isAudioInputAvailable() const
{
    // A backend that leaves the function empty counts as having no input; calling an empty
    // std::function would throw.
    return m_backend.isAudioInputAvailable && m_backend.isAudioInputAvailable();
}

QWidget *RZNoteEditorMedia::anchorView() const
{
    return m_editor->anchorView();
}

// The place a sheet points at: the row last passed to setEditingFacet, or an empty rectangle when
// the table has no cell for it.
QRect RZNoteEditorMedia::rowAnchor() const
{
    RZNoteEditorCell *cell = m_editor->tableView()->cell(m_editingIndexPath);
    return cell ? rzeditor::popoverAnchor(cell, anchorView()) : QRect();
}

// Keeps the facet's ID and context instead of its pointer, since the facet may be deleted before
// the chosen media is ready; facetOf turns them back into a facet. The facet must not be null,
// which the callers check.
void RZNoteEditorMedia::setEditingFacet(RZNoteFacet *facet, const ns::IndexPath &row)
{
    m_target = { facet->objectID(), facet->ns::ManagedObject::managedObjectContext() };
    m_editingIndexPath = row;
}

// Finds the target's facet again, or returns null if it may no longer be changed: the note must
// still be being edited, in the same context, and the facet must be live and belong to that note.
// For example, a picture chosen for note A and ready when the editor is editing note B finds no
// facet.
RZNoteFacet *RZNoteEditorMedia::facetOf(const Target &target) const
{
    RZNoteEditing *editing = m_editor->editing();
    RZNote *note = editing && editing->isEditing() ? editing->note() : nullptr;
    ns::ManagedObjectContext *context = note ? note->ns::ManagedObject::managedObjectContext() : nullptr;
    // An editing session with another context fails here, even if it edits the same note.
    if (!context || context != target.context || target.facetID.isNull())
        return nullptr;
    auto *facet = dynamic_cast<RZNoteFacet *>(context->objectRegisteredForID(target.facetID));
    // The liveness test comes first, so that note() is not asked of a facet that fails it.
    return ns::isLive(facet) && facet->note() == note ? facet : nullptr;
}

void RZNoteEditorMedia::presentSheet(const std::shared_ptr<ui::AlertController> &sheet)
{
    ui::Presenter::shared().presentAlert(sheet, anchorView(), rowAnchor());
}

// The editor becomes the parent, so a screen that nobody has deleted goes with it. The editor
// itself presents when it has no navigation controller.
void RZNoteEditorMedia::present(ui::ViewController *screen)
{
    screen->setParent(m_editor);
    m_presented = screen;
    ui::ViewController *from = m_editor->navigationController();
    if (!from)
        from = m_editor;
    from->presentViewController(screen, true);
}

// Rows -----------------------------------------------------------------------------------------

void RZNoteEditorMedia::insertMedia(RZNoteFacet *facet, const ns::IndexPath &row, RZNoteEditorRows::Kind kind)
{
    if (!facet)
        return;
    // Set before the sheet opens: addFile and the end of a recording read the target from here.
    setEditingFacet(facet, row);
    // The sheet's handlers can run after this object is gone; the guarded pointer is null then and
    // they do nothing.
    const QPointer<RZNoteEditorMedia> self(this);
    if (kind == RZNoteEditorRows::Kind::Image) {
        // Asked anew each time the sheet opens, so that its entries fit what the camera and the
        // pasteboard offer at that moment.
        const bool camera = m_backend.isCameraAvailable && m_backend.isCameraAvailable();
        const bool pasteboard = m_backend.pasteboard
            && RZMediaCapture::pasteboardOffersImage(m_backend.pasteboard->image(), m_backend.pasteboard->urls());
        using RZMediaCapture::MediaAction;
        presentSheet(sheetOf<MediaAction>(RZMediaCapture::mediaSheetTitle(),
            RZMediaCapture::mediaSheetActions(camera, pasteboard), [self](MediaAction action) {
                if (!self)
                    return;
                switch (action) {
                case MediaAction::ChooseFromLibrary:
                case MediaAction::ChooseFromLibraryAndCrop:
                    // The plain and the cropping entry share one call; the comparison is true for
                    // the cropping one and becomes the crop flag.
                    self->chooseFromLibrary(action == MediaAction::ChooseFromLibraryAndCrop);
                    return;
                case MediaAction::TakeWithCamera:
                case MediaAction::TakeWithCameraAndCrop:
                    self->takeWithCamera(action == MediaAction::TakeWithCameraAndCrop);
                    return;
                case MediaAction::DrawImage:
                    self->presentDrawingView({});
                    return;
                case MediaAction::PasteFromClipboard:
                    self->paste();
                    return;
                case MediaAction::Import:
                    self->importFromOtherSources(ImportType::VideoOrImage);
                    return;
                case MediaAction::Cancel:
                    return;
                }
            }));
        return;
    }
    if (kind == RZNoteEditorRows::Kind::Audio) {
        using RZMediaCapture::AudioAction;
        presentSheet(sheetOf<AudioAction>(
            QString(), RZMediaCapture::audioSheetActions(isAudioInputAvailable()), [self](AudioAction action) {
                if (!self)
                    return;
                if (action == AudioAction::Record)
                    self->presentAudioRecorder();
                else if (action == AudioAction::Import)
                    self->importFromOtherSources(ImportType::Audio);
            }));
    }
}

// A picture comes before a video: the video is looked at just when the facet has no image. With a
// picture, a tap opens it at once outside editing and offers a sheet during editing.
void RZNoteEditorMedia::selectImageRow(RZNoteFacet *facet, const ns::IndexPath &row, bool editing)
{
    if (!facet)
        return;
    if (facet->hasImage()) {
        const QString image = facet->imagePath();
        // A picture without a path ends here and does not fall through to the video.
        if (image.isEmpty())
            return;
        if (!editing) {
            inspectImage(image);
            return;
        }
        setEditingFacet(facet, row);
        const QPointer<RZNoteEditorMedia> self(this);
        using RZMediaCapture::ImageAction;
        presentSheet(sheetOf<ImageAction>(
            RZMediaCapture::imageSheetTitle(), RZMediaCapture::imageSheetActions(), [self, image](ImageAction action) {
                if (!self)
                    return;
                if (action == ImageAction::Inspect) {
                    self->inspectImage(image);
                } else if (action == ImageAction::Draw) {
                    ns::Error error;
                    // Decoded when Draw is chosen, not when the sheet opens. If that fails, the
                    // error is shown and no drawing screen appears.
                    const QImage background = rz::decodeImageFile(image, &error);
                    if (background.isNull())
                        self->showError(RZLocalizedString("The Picture Cannot Be Shown"), error);
                    else
                        self->presentDrawingView(background);
                }
            }));
        return;
    }
    // A video plays whether or not the note is being edited, and the target stays as it was.
    if (facet->hasVideo()) {
        const QString video = facet->videoPath();
        if (!video.isEmpty())
            playVideo(video);
    }
}

void RZNoteEditorMedia::selectAudioRow(RZNoteFacet *facet)
{
    const QString path = facet && facet->hasAudio() ? facet->audioPath() : QString();
    if (path.isEmpty() || !m_backend.makeAudioPlayer)
        return;
    // The sound now playing ends before the new player is made, so two never overlap and a second
    // tap on the same row starts it afresh. It stays ended even if the new player cannot be made.
    stopAudio();
    ns::Error error;
    m_audioPlayer = m_backend.makeAudioPlayer(path, &error);
    if (!m_audioPlayer) {
        showError(RZLocalizedString("The Sound Cannot Be Played"), error);
        return;
    }
    m_audioPlayer->setFinishedHandler([this](bool) {
        // Released on the next turn: this runs inside the player's own report.
        m_delays.after(0, [this] { stopAudio(); });
    });
    m_audioPlayer->play();
}

void RZNoteEditorMedia::stopAudio()
{
    if (!m_audioPlayer)
        return;
    // The handler goes first, so that a finish reported from within stop() cannot queue another
    // stopAudio(), which would end the next sound that selectAudioRow is about to start.
    m_audioPlayer->setFinishedHandler({});
    m_audioPlayer->stop();
    m_audioPlayer.reset();
}

// Showing ----------------------------------------------------------------------------------------

void RZNoteEditorMedia::inspectImage(const QString &path)
{
    ns::Error error;
    const QImage picture = rz::decodeImageFile(path, &error);
    if (picture.isNull()) {
        showError(RZLocalizedString("The Picture Cannot Be Shown"), error);
        return;
    }
    // Comes after the decoding, so that a file that cannot be read leaves the inspector already on
    // screen in place.
    dismissZoomingImageView();
    QWidget *host = anchorView();
    auto *inspector = new RZZoomingImageView(host);
    inspector->setObjectName(QStringLiteral("imageInspector"));
    // Covers the whole anchor view, which also owns the inspector as its parent widget.
    inspector->setGeometry(host->rect());
    connect(inspector->dismissButton(), &QAbstractButton::clicked, this, &RZNoteEditorMedia::dismissZoomingImageView);
    inspector->show();
    inspector->raise();
    // Given once on screen, so that the picture is fitted to the inspector's real size.
    inspector->setImage(picture);
    inspector->setFocus();
    ui::fade(inspector, 0, 1, kInspectorFadeSeconds);
    m_zoomingImageView = inspector;
}

void RZNoteEditorMedia::dismissZoomingImageView()
{
    if (!m_zoomingImageView)
        return;
    // The member is cleared before the fade, so a second click returns at the test above and a new
    // inspector can open while this one fades. The delayed deletion holds a guarded pointer, which
    // is null if the host view has deleted the inspector meanwhile.
    QPointer<RZZoomingImageView> inspector = m_zoomingImageView;
    m_zoomingImageView.clear();
    ui::fade(inspector, 1, 0, kInspectorFadeSeconds);
    m_delays.after(kInspectorFadeSeconds, [inspector] { delete inspector; });
    // Gives the keys back to the editor. When inspectImage replaces an inspector, the new one
    // takes them again afterwards.
    m_editor->view()->setFocus();
}

void RZNoteEditorMedia::playVideo(const QString &path)
{
    if (!m_backend.makeMoviePlayback)
        return;
    auto *player = new RZMoviePlayerViewController(m_backend.makeMoviePlayback(path));
    const QPointer<RZMoviePlayerViewController> shown(player);
    // Guards the player, not this object, and dismisses it just while it is still presented.
    // deleteLater is used because the handler is called on the player's behalf and must be able to
    // return first.
    player->setFinishedHandler([shown] {
        if (!shown)
            return;
        if (shown->presentingViewController())
            shown->dismissViewController(true);
        shown->deleteLater();
    });
    present(player);
    player->play();
}

// Sources ----------------------------------------------------------------------------------------

void RZNoteEditorMedia::pickFile(const QString &title, const QString &typesTitle, const QStringList &types,
    const QString &folder, std::function<void(const QString &path)> picked)
{
    // One dialog at a time: a second request brings the open one forward and is dropped, with its
    // title, file types and callback.
    if (m_fileDialog) {
        m_fileDialog->raise();
        m_fileDialog->activateWindow();
        return;
    }
    auto *dialog = new QFileDialog(m_editor->view()->window(), title);
    dialog->setObjectName(QStringLiteral("mediaFileDialog"));
    ui::startInLastFolder(dialog, folder);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setNameFilters({ RZMediaCapture::nameFilter(typesTitle, types), RZLocalizedString("All Files (*)") });
    // With this object as the connection's context, the connection ends with it. The callers rely
    // on that, as their callbacks hold a plain this.
    connect(dialog, &QFileDialog::fileSelected, this, [picked = std::move(picked)](const QString &path) {
        if (!path.isEmpty())
            picked(path);
    });
    m_fileDialog = dialog;
    // Window-modal over the editor, without a loop of its own.
    dialog->open();
}

// Does nothing while other media is being added, like the other sources that end in addFile.
void RZNoteEditorMedia::chooseFromLibrary(bool crop)
{
    if (isAddingMedia())
        return;
    pickFile(RZLocalizedString("Choose a Picture or Video"), RZMediaCapture::libraryTypesTitle(),
        RZMediaCapture::libraryTypes(), standardFolder(QStandardPaths::PicturesLocation),
        [this, crop](const QString &path) { addPickedFile(path, ImportType::VideoOrImage, crop); });
}

void RZNoteEditorMedia::importFromOtherSources(ImportType type)
{
    if (isAddingMedia() || type == ImportType::None)
        return;
    // The callback below carries its own copy of the type, so a later import cannot change how
    // this file is read.
    m_importType = type;
    const QString title = type == ImportType::Audio ? RZLocalizedString("Import Sound") : RZLocalizedString("Import");
    pickFile(title, RZMediaCapture::typesTitle(type), RZMediaCapture::typesForImportType(type),
        standardFolder(QStandardPaths::DocumentsLocation),
        [this, type](const QString &path) { addPickedFile(path, type, false); });
}

// Sends a picked file on by its kind. Cropping concerns pictures alone: a video picked through the
// cropping entry is added whole.
void RZNoteEditorMedia::addPickedFile(const QString &path, ImportType type, bool crop)
{
    switch (RZMediaCapture::kindOfPickedFile(path, type)) {
    case RZMediaCapture::PickedKind::Image: {
        // Without cropping the picked file itself is added. With cropping it is decoded here, and
        // the cropped picture is written to a new file by addPicture.
        if (!crop) {
            addFile(RZFacetMedia::Kind::Image, path, std::nullopt);
            return;
        }
        ns::Error error;
        const QImage picture = rz::decodeImageFile(path, &error);
        if (picture.isNull())
            showError(addingFailedTitle(), error);
        else
            cropThenAdd(picture);
        return;
    }
    case RZMediaCapture::PickedKind::Video:
        addFile(RZFacetMedia::Kind::Video, path, std::nullopt);
        return;
    case RZMediaCapture::PickedKind::Audio:
        addFile(RZFacetMedia::Kind::Audio, path, std::nullopt);
        return;
    case RZMediaCapture::PickedKind::None:
        return;
    }
}

// Nothing is added until the crop screen reports a picture through chosen; the target set earlier
// still says where it goes.
void RZNoteEditorMedia::cropThenAdd(const QImage &picture)
{
    auto *crop = new RZCropImageViewController(picture);
    const QPointer<RZNoteEditorMedia> self(this);
    crop->chosen = [self](const QImage &cropped) {
        if (self)
            self->addPicture(cropped, kPickedImageFileName);
    };
    present(crop);
}

void RZNoteEditorMedia::takeWithCamera(bool crop)
{
    if (isAddingMedia() || !m_backend.makeCamera)
        return;
    auto *camera = new RZCameraViewController(m_backend);
    const QPointer<RZNoteEditorMedia> self(this);
    // With cropping, the photo passes through the crop screen before it is added; without, it goes
    // straight to addPicture.
    camera->taken = [self, crop](const QImage &picture) {
        if (!self)
            return;
        if (crop)
            self->cropThenAdd(picture);
        else
            self->addPicture(picture, kPickedImageFileName);
    };
    present(camera);
}

void RZNoteEditorMedia::presentDrawingView(const QImage &background)
{
    if (isAddingMedia())
        return;
    auto *drawing = qobject_cast<RZDrawImageViewController *>(
        ui::Storyboard::named(RZBrowseStoryboardNames::NoteEditing)
            .instantiateViewControllerWithIdentifier(RZEditorStoryboardNames::DrawImage));
    if (!drawing)
        return;
    // The delegate and the background are set before the screen is presented. The finished drawing
    // comes back through drawImageViewControllerFinishedDrawingImage.
    drawing->setDelegate(this);
    drawing->setBackgroundImage(background);
    present(drawing);
}

void RZNoteEditorMedia::drawImageViewControllerFinishedDrawingImage(
    RZDrawImageViewController *controller, const QImage &image)
{
    // Deleted later, not at once, because the controller is still in the middle of this call.
    controller->deleteLater();
    // Nothing drawn, or all of it undone: the facet stays as it was.
    if (!image.isNull())
        addPicture(image, kPickedImageFileName);
}

// Image data comes before files: a pasteboard holding both gives the image, and its URLs are not
// looked at. With neither, nothing happens.
void RZNoteEditorMedia::paste()
{
    if (isAddingMedia() || !m_backend.pasteboard)
        return;
    const QImage image = m_backend.pasteboard->image();
    if (!image.isNull()) {
        addPicture(image, kPastedImageFileName);
        return;
    }
    const QString file = RZMediaCapture::pastedPictureFile(m_backend.pasteboard->urls());
    if (!file.isEmpty())
        addFile(RZFacetMedia::Kind::Image, file, std::nullopt);
}

void RZNoteEditorMedia::presentAudioRecorder()
{
    auto *recorder = qobject_cast<RZAudioRecorderViewController *>(
        ui::Storyboard::named(RZBrowseStoryboardNames::NoteEditing)
            .instantiateViewControllerWithIdentifier(RZEditorStoryboardNames::AudioRecording));
    if (!recorder)
        return;
    recorder->setDelegate(this);
    present(recorder);
}

// Returns true when the recorder is finished with and will be deleted, and false when it stays
// alive with its recording.
bool RZNoteEditorMedia::audioRecordingViewControllerDidFinish(RZAudioRecorderViewController *recorder)
{
    // Looked up at the end of the recording, since editing may have ended or the facet may have
    // gone while the recorder was open.
    RZNoteFacet *facet = facetOf(m_target);
    if (!facet) {
        showError(addingFailedTitle(),
            ns::Error::withDescription(RZErrorDomain, RZErrorCodeUnexpectedFailure,
                RZLocalizedString("The facet of the recording is no longer being edited."),
                RZLocalizedString("Edit the note again and record once more.")));
        recorder->deleteLater();
        return true;
    }
    // The recorder measured the recording itself; the file is small and read at once, before
    // the recorder takes its folder away.
    ns::Error error;
    if (!facet->replaceAudioWithFileAtPath(recorder->audioPath(), recorder->recordedDuration(), &error)) {
        showError(addingFailedTitle(), error);
        // The recorder is not deleted here, so the recording is still there after the error has
        // been shown.
        return false;
    }
    m_editor->mediaDidChange();
    recorder->deleteLater();
    return true;
}

// The facet is left alone; just the recorder goes.
void RZNoteEditorMedia::audioRecordingViewControllerDidCancel(RZAudioRecorderViewController *recorder)
{
    recorder->deleteLater();
}

// Adding -----------------------------------------------------------------------------------------

void RZNoteEditorMedia::addPicture(const QImage &picture, const QString &fileName)
{
    ns::Error error;
    // The preparation works on paths, so a picture held in memory is first written to this
    // object's own folder; mediaPrepared asks for its removal afterwards.
    const QString path = m_folder.writeImage(picture, fileName, &error);
    if (path.isEmpty()) {
        showError(addingFailedTitle(), error);
        return;
    }
    addFile(RZFacetMedia::Kind::Image, path, std::nullopt);
}

void RZNoteEditorMedia::addFile(RZFacetMedia::Kind kind, const QString &path, std::optional<double> timeLength)
{
    // A copy for this one addition: if another row is chosen while the file is being prepared, the
    // media still goes to the facet it was picked for.
    const Target target = m_target;
    // Additions that run at the same time share one overlay.
    if (!m_overlay)
        m_overlay = ui::ProgressOverlay::show(anchorView(), RZLocalizedString("Adding Media..."));
    m_preparation.prepare(
        kind, path, timeLength, [this, target, path](const std::optional<RZFacetMedia> &media, const ns::Error &error) {
            mediaPrepared(target, path, media, error);
        });
}

void RZNoteEditorMedia::mediaPrepared(
    const Target &target, const QString &path, const std::optional<RZFacetMedia> &media, const ns::Error &error)
{
    // Done before the early returns below, so that a written picture is also cleared away when the
    // addition fails or its facet is gone.
    m_folder.remove(path);
    // With two files in preparation, the first to end leaves the overlay up and the last one takes
    // it down.
    if (!m_preparation.isPreparing())
        m_overlay.reset();
    // Neither media nor an error: there is nothing to add and nothing to report.
    if (!media && error.isNull())
        return;
    RZNoteFacet *facet = facetOf(target);
    // The facet is no longer being edited, so the result is dropped without a message, even if it
    // is an error.
    if (!facet)
        return;
    // Starts as the preparation's error. Without media the test below stops before replaceMedia,
    // and that error is shown; with media, replaceMedia can put its own in its place.
    ns::Error replaceError = error;
    if (!media || !facet->replaceMedia(*media, &replaceError)) {
        showError(addingFailedTitle(), replaceError);
        return;
    }
    m_editor->mediaDidChange();
}

// Drops additions under way and takes the overlay down at once. An open file dialog, a presented
// screen and a playing sound are left as they are.
void RZNoteEditorMedia::cancelPending()
{
    m_preparation.cancelAll();
    m_overlay.reset();
}

void RZNoteEditorMedia::showError(const QString &title, const ns::Error &error)
{
    // Before the editor's view is loaded, the alert is given no view, and view() is not called.
    RZPresentErrorAlert(title, error, m_editor->isViewLoaded() ? m_editor->view() : nullptr);
}
