/*
 * Drives the note editor's media through its own controls and checks what the facet holds
 * afterwards. The usual path is a row's insert control, a sheet, then a file dialog or a screen,
 * then a wait until isAddingMedia() is false, because files are read off the main thread; only
 * then are the facet, the row and any alert looked at. The fixture supplies an editor that is
 * already editing, files to pick, and devices whose state a test changes before it opens a sheet.
 * Tests that save read the note again with find() to see what was stored. The last test instead
 * presses keyboard shortcuts after ordinary actions, in the phone and the pad layout.
 */
#include "editor/screens/EditorScreensTestSupport.h"
#include "editor/screens/RZAudioRecorderViewController.h"
#include "editor/screens/RZCameraViewController.h"
#include "editor/screens/RZCropImageViewController.h"
#include "editor/screens/RZDrawImageViewController.h"
#include "editor/screens/RZDrawingCanvas.h"
#include "editor/screens/RZDrawingView.h"
#include "editor/screens/RZNoteEditorMedia.h"
#include "editor/screens/RZTemplateViewController.h"
#include "editor/screens/RZTextEditorViewController.h"
#include "model/RZMediaFile.h"
#include "platform/foundation/TestFiles.h"
#include "platform/foundation/TestWarnings.h"

#include <QApplication>
#include <QFileDialog>
#include <QMouseEvent>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolButton>

namespace
{

using Kind = RZNoteEditorRows::Kind;

// The note editor editing note a0, whose one facet takes the media, and files to pick.
struct MediaEditorFixture : EditorScreenFixture {
    RZNoteEditorViewController *editor = nullptr;
    // Removed from disk along with the fixture, so the paths that picture() and file() return are
    // good only while the fixture lives.
    QTemporaryDir files;

    // Leaves the editor in editing mode, which the insert and delete controls used below depend
    // on. A test that wants the reading state clicks the edit button once more, and that click
    // also saves.
    explicit MediaEditorFixture(ui::Device::Idiom idiom = ui::Device::Idiom::Phone)
    {
        // Set before the editor is presented, so that the editor comes up in the layout for this
        // idiom.
        ui::Device::setUserInterfaceIdiom(idiom);
        editor = present(0);
        clickItem(editor->editButton());
    }
    // Looked up again at each call instead of being kept, since saving, cancelling or starting a
    // new note can change what is being edited.
    RZNoteFacet *facet() const { return editor->editing()->facetAt(0); }
    RZNoteEditorMedia *editorMedia() const { return editor->media(); }
    QAbstractButton *insertControl(Kind kind) { return control(editor, 0, kind, "insertControl"); }
    QAbstractButton *deleteControl(Kind kind) { return control(editor, 0, kind, "deleteControl"); }
    // Gives the title of the top alert followed by its buttons in order, so one comparison checks
    // wording, order and absence together. An alert without a title still yields a first entry, as
    // in { "", "Import", "Cancel" }, while no alert at all gives an empty list.
    QStringList sheet() const
    {
        const auto shown = ui::Presenter::shared().topAlert();
        return shown ? QStringList { shown->title() } + shown->buttonTitles() : QStringList();
    }
    QString picture(const QString &name, const QSize &size, const QColor &color)
    {
        // A new QImage has undefined pixels, so it is filled before one of them is changed. The
        // format has an alpha channel, without which the transparent corner pixel would be lost.
        QImage image(size, QImage::Format_ARGB32);
        image.fill(color);
        // Not opaque, so that the facet keeps it as PNG and its pixels as they are.
        image.setPixelColor(0, 0, QColor(0, 0, 0, 0));
        // The suffix of the name chooses the format that QImage::save() writes. A name used twice
        // in one fixture overwrites the earlier picture.
        const QString path = files.filePath(name);
        EXPECT_TRUE(image.save(path));
        return path;
    }
    QString file(const QString &name, const QByteArray &bytes)
    {
        const QString path = files.filePath(name);
        testfiles::writeFile(path, bytes);
        return path;
    }
    // Picks the file in the open file dialog as its Open button does.
    bool pick(const QString &path)
    {
        // Gives false when no dialog is on screen, so a test that failed to open one stops here.
        // True means only that the preparation has ended: a file that was refused gives true as
        // well, and the caller must look at the facet or at the alert to tell the two apart.
        QFileDialog *dialog = editorMedia()->fileDialog();
        if (!dialog || !dialog->isVisible())
            return false;
        dialog->selectFile(path);
        // accept() is protected in QFileDialog, so it is called by name through the meta-object.
        // The call is direct on this thread, and the picked handler has been started by the time
        // the pump begins.
        QMetaObject::invokeMethod(dialog, "accept");
        return pump([&] { return !editorMedia()->isAddingMedia(); });
    }
    // Decoded from the facet's own image file, so size and pixel checks cover what was written
    // there and not a picture held in memory. A facet without an image gives a null image, whose
    // size matches none of the expected ones.
    QImage shownImage() const { return facet()->hasImage() ? QImage(facet()->imagePath()) : QImage(); }
    // The Import of the row's sheet: the file dialog for the row's kind of media.
    void openImport(Kind kind)
    {
        // Without an insert control nothing is opened and nothing is reported here; the failure
        // shows up in the caller, when pick() finds no visible dialog.
        if (QAbstractButton *insert = insertControl(kind)) {
            insert->click();
            ui::Presenter::shared().press("Import");
        }
    }
    template <class Screen> Screen *presented() const
    {
        // Null both when nothing is presented and when the screen is of another class, so a null
        // check on the result also proves which screen came up.
        return qobject_cast<Screen *>(editorMedia()->presentedScreen());
    }
};

// Draws one stroke: a press at the first point, a move to each later one and a release at the
// last. The points are in the widget's own coordinates and there must be at least one. Events are
// delivered at once, so the stroke is complete on return.
void dragOn(QWidget *widget, const QList<QPoint> &points)
{
    const auto send = [widget](QEvent::Type type, const QPoint &at, Qt::MouseButtons buttons) {
        QMouseEvent event(type, at, widget->mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(widget, &event);
    };
    send(QEvent::MouseButtonPress, points.first(), Qt::LeftButton);
    for (qsizetype index = 1; index < points.size(); ++index)
        send(QEvent::MouseMove, points.at(index), Qt::LeftButton);
    // The buttons given with a mouse event are those held after it, hence none on release, while
    // the moves before it carry the left button to count as a drag.
    send(QEvent::MouseButtonRelease, points.last(), Qt::NoButton);
}

// The same row is opened again after its sources change, to show that the list is made up for the
// devices and the clipboard as they are at the click. Each sheet is cancelled before the next is
// opened, so that sheet() reads the new one.
TEST(RZNoteEditorMedia, TheRowsOfferTheSourcesThereAreAndSheetsListThem)
{
    MediaEditorFixture f;
    ASSERT_TRUE(f.insertControl(Kind::Image));
    ASSERT_TRUE(f.insertControl(Kind::Audio));
    f.insertControl(Kind::Image)->click();
    EXPECT_EQ(f.sheet(),
        (QStringList { "Add Image or Video", "Choose from Library", "Choose from Library and Crop", "Take with Camera",
            "Take with Camera and Crop", "Draw Image", "Import", "Cancel" }));
    ui::Presenter::shared().cancelTopAlert();

    // Without a camera, and with a picture on the clipboard.
    f.media.camera->available = false;
    QImage copied(4, 4, QImage::Format_RGB32);
    copied.fill(Qt::red);
    f.media.pasteboard.setImage(copied);
    f.insertControl(Kind::Image)->click();
    EXPECT_EQ(f.sheet(),
        (QStringList { "Add Image or Video", "Choose from Library", "Choose from Library and Crop", "Draw Image",
            "Paste from Clipboard", "Import", "Cancel" }));
    ui::Presenter::shared().cancelTopAlert();

    f.insertControl(Kind::Audio)->click();
    EXPECT_EQ(f.sheet(), (QStringList { "", "Record", "Import", "Cancel" }));
    ui::Presenter::shared().cancelTopAlert();

    // Without a microphone the audio row still takes a sound file; only recording goes.
    f.media.microphone = false;
    // Tells the editor that the devices have changed before the insert controls are looked up
    // again. The camera and clipboard changes above need no such call, because they are seen when
    // the sheet opens.
    f.editor->mediaDidChange();
    ASSERT_TRUE(f.insertControl(Kind::Audio));
    EXPECT_TRUE(f.insertControl(Kind::Image));
    f.insertControl(Kind::Audio)->click();
    EXPECT_EQ(f.sheet(), (QStringList { "", "Import", "Cancel" }));
    ui::Presenter::shared().cancelTopAlert();
}

// A sound file becomes the facet's sound through every dialog that can pick it, with or
// without a microphone: through the picture row it was once kept as a film that showed
// nothing.
TEST(RZNoteEditorMedia, ASoundFilePickedAnywhereIsTheFacetsSound)
{
    // Three ways to reach a dialog that accepts sound. They share the checks below, because the
    // kind of the media must follow from the file and not from the row it was picked through.
    enum class Route { AudioRowImport, PictureRowImport, PictureRowLibrary };
    const struct {
        const char *label;
        Route route;
        bool microphone;
    } cases[] = {
        { "the audio row without a microphone", Route::AudioRowImport, false },
        { "the picture row's Import", Route::PictureRowImport, true },
        { "the picture row's library without a microphone", Route::PictureRowLibrary, false },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        MediaEditorFixture f;
        f.media.microphone = c.microphone;
        f.editor->mediaDidChange();
        switch (c.route) {
        case Route::AudioRowImport:
            f.openImport(Kind::Audio);
            break;
        case Route::PictureRowImport:
            f.openImport(Kind::Image);
            break;
        case Route::PictureRowLibrary:
            ASSERT_TRUE(f.insertControl(Kind::Image));
            f.insertControl(Kind::Image)->click();
            ASSERT_TRUE(ui::Presenter::shared().press("Choose from Library"));
            break;
        }
        // The capital suffix also checks that the kind is found whatever the case of the file's
        // name.
        ASSERT_TRUE(f.pick(f.file(QStringLiteral("voice.WAV"), "sound bytes")));
        EXPECT_FALSE(ui::Presenter::shared().topAlert());
        EXPECT_TRUE(f.facet()->hasAudio());
        EXPECT_FALSE(f.facet()->hasVideo());
        EXPECT_FALSE(f.facet()->hasImage());
        EXPECT_EQ(f.facet()->audioTimeLength(), 4);
        EXPECT_EQ(f.shownText(f.editor, 0, Kind::Audio), "Play Audio");
        RZNoteEditorCell *picture = f.editor->tableView()->cell(ns::IndexPath::indexPathForRow(int(Kind::Image), 0));
        ASSERT_TRUE(picture);
        // The picture row must still look empty: the sound belongs to the audio row alone, even
        // when it came in through the picture row's dialog.
        EXPECT_TRUE(picture->content().showsPlaceholder);
        ASSERT_TRUE(f.clickItem(f.editor->editButton()));
        // The note is found again after saving and the bytes are compared, so this covers the
        // stored media file and not just the state of the edit.
        RZNoteFacet *saved = f.find("a0")->noteFacets().first();
        ASSERT_TRUE(saved->audioMediaFile());
        EXPECT_EQ(saved->audioMediaFile()->data(), "sound bytes");
        EXPECT_FALSE(saved->videoMediaFile());
    }
}

// With no sound output Play Audio says so and plays nothing, while reading and while editing:
// the desktop's player is never made, as its backend crashes on a sound sent nowhere.
TEST(RZNoteEditorMedia, PlayAudioWithoutASoundOutputSaysSoAndPlaysNothing)
{
    MediaEditorFixture f;
    f.openImport(Kind::Audio);
    ASSERT_TRUE(f.pick(f.file(QStringLiteral("voice.m4a"), "sound bytes")));
    // Switched off only after the import, so that the facet does hold a sound and the missing
    // output is the one reason left for not playing it.
    f.media.soundOutput = false;
    // Editing comes first because the fixture starts there and the import needs it. The second
    // pass leaves editing by saving, which keeps the sound in the note for the reading case.
    for (const bool editing : { true, false }) {
        SCOPED_TRACE(editing ? "editing" : "reading");
        if (!editing) {
            ASSERT_TRUE(f.clickItem(f.editor->editButton()));
        }
        ASSERT_EQ(f.editor->isEditing(), editing);
        RZNoteEditorCell *row = f.editor->tableView()->cell(ns::IndexPath::indexPathForRow(int(Kind::Audio), 0));
        ASSERT_TRUE(row);
        ASSERT_EQ(row->content().text, "Play Audio");
        ASSERT_TRUE(f.driver->click(row));
        f.driver->step(0);
        const std::shared_ptr<ui::AlertController> alert = ui::Presenter::shared().topAlert();
        ASSERT_TRUE(alert);
        EXPECT_EQ(alert->title(), "The Sound Cannot Be Played");
        EXPECT_TRUE(alert->message().contains("no sound output"));
        // Checked together with the empty device log: the alert alone would not show that no
        // player had been created or asked to play before it appeared.
        EXPECT_FALSE(f.editorMedia()->audioPlayer());
        EXPECT_TRUE(f.media.devices.log->calls.isEmpty());
        ui::Presenter::shared().cancelTopAlert();
        EXPECT_TRUE(f.editorIsOpen());
        EXPECT_EQ(f.editor->isEditing(), editing);
    }
}

// Import: a picture, a document and a video come through the file dialog; a file that cannot
// be taken says why and leaves what the facet had; temporary files are gone every time.
TEST(RZNoteEditorMedia, ImportedFilesReplaceTheFacetsMediaOnlyWhenTheyCanBeTaken)
{
    // One fixture runs through the whole sequence, so each import starts from what the previous
    // one left: a picture, three refused files that must not disturb it, a film that takes its
    // place, and a sound that sits beside the film.
    MediaEditorFixture f;
    f.insertControl(Kind::Image)->click();
    ASSERT_TRUE(ui::Presenter::shared().press("Import"));
    EXPECT_EQ(f.editorMedia()->importType(), RZMediaCapture::ImportType::VideoOrImage);
    QFileDialog *dialog = f.editorMedia()->fileDialog();
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(dialog->nameFilters().first().contains("*.png"));
    EXPECT_TRUE(dialog->nameFilters().first().contains("*.mov"));
    ASSERT_TRUE(f.pick(f.picture(QStringLiteral("Green.PNG"), QSize(40, 30), Qt::green)));
    // The centre of the 40 by 30 picture, well away from the transparent pixel that picture() puts
    // in the corner.
    EXPECT_EQ(f.shownImage().pixelColor(20, 15), QColor(Qt::green));
    RZNoteEditorCell *row = f.editor->tableView()->cell(ns::IndexPath::indexPathForRow(int(Kind::Image), 0));
    ASSERT_TRUE(row);
    EXPECT_FALSE(row->content().picture.isNull());
    // Kept as a pointer, so that the checks after each refused file show the very same media file
    // still in place, not merely one with equal content.
    RZMediaFile *green = f.facet()->imageMediaFile();

    struct Case {
        const char *label;
        QString path;
    };
    const Case bad[] = {
        { "not a picture", f.file(QStringLiteral("notes.png"), "plain words") },
        { "empty", f.file(QStringLiteral("empty.jpg"), {}) },
        { "a document without pages", f.file(QStringLiteral("broken.pdf"), "%PDF-1.4 nothing more") },
    };
    for (const Case &c : bad) {
        SCOPED_TRACE(c.label);
        // Selecting the row makes its facet the target of the import that follows. The sheet it
        // opens is not needed and is cancelled, which leaves the target set; the later film import
        // relies on that too and selects no row.
        f.editor->selectRow(ns::IndexPath::indexPathForRow(int(Kind::Image), 0));
        ASSERT_TRUE(ui::Presenter::shared().topAlert());
        ui::Presenter::shared().cancelTopAlert();
        f.editorMedia()->importFromOtherSources(RZMediaCapture::ImportType::VideoOrImage);
        ASSERT_TRUE(f.pick(c.path));
        ASSERT_TRUE(ui::Presenter::shared().topAlert());
        EXPECT_EQ(ui::Presenter::shared().topAlert()->title(), "The Media Could Not Be Added");
        EXPECT_TRUE(ui::Presenter::shared().topAlert()->message().contains("Choose another file"));
        ui::Presenter::shared().cancelTopAlert();
        // The alert has been dismissed by now, so this also shows that closing it does not clear
        // the facet's picture.
        EXPECT_EQ(f.facet()->imageMediaFile(), green);
    }

    // A film replaces the picture, with the length measured off the main thread.
    f.editorMedia()->importFromOtherSources(RZMediaCapture::ImportType::VideoOrImage);
    ASSERT_TRUE(f.pick(f.file(QStringLiteral("clip.mov"), "film bytes")));
    EXPECT_FALSE(f.facet()->hasImage());
    ASSERT_TRUE(f.facet()->hasVideo());
    EXPECT_EQ(f.facet()->videoTimeLength(), 4);
    // A sound through the audio row's Import.
    f.insertControl(Kind::Audio)->click();
    ASSERT_TRUE(ui::Presenter::shared().press("Import"));
    EXPECT_EQ(f.editorMedia()->importType(), RZMediaCapture::ImportType::Audio);
    EXPECT_TRUE(f.editorMedia()->fileDialog()->nameFilters().first().contains("*.m4a"));
    ASSERT_TRUE(f.pick(f.file(QStringLiteral("voice.m4a"), "sound bytes")));
    EXPECT_EQ(f.facet()->audioTimeLength(), 4);
    EXPECT_EQ(f.shownText(f.editor, 0, Kind::Audio), "Play Audio");
    // By this point five files have been taken or refused since the first picture, and none may
    // have left a temporary copy behind.
    EXPECT_TRUE(mediatest::mediaOnTheWay().isEmpty());

    ASSERT_TRUE(f.clickItem(f.editor->editButton()));
    RZNote *saved = f.find("a0");
    EXPECT_EQ(saved->noteFacets().first()->videoMediaFile()->data(), "film bytes");
    EXPECT_EQ(saved->noteFacets().first()->audioMediaFile()->data(), "sound bytes");
}

TEST(RZNoteEditorMedia, PastedAndCroppedPicturesPassThroughTemporaryFilesThatGo)
{
    MediaEditorFixture f;
    // Twice as wide as high, so that a picture with its sides swapped or made square would fail
    // the size check. The transparent corner plays the same part as in picture().
    QImage copied(16, 8, QImage::Format_ARGB32);
    copied.fill(Qt::blue);
    copied.setPixelColor(0, 0, Qt::transparent);
    f.media.pasteboard.setImage(copied);
    f.insertControl(Kind::Image)->click();
    ASSERT_TRUE(ui::Presenter::shared().press("Paste from Clipboard"));
    ASSERT_TRUE(f.pump([&] { return !f.editorMedia()->isAddingMedia(); }));
    EXPECT_EQ(f.shownImage().size(), QSize(16, 8));
    EXPECT_TRUE(mediatest::mediaOnTheWay().isEmpty());

    // A picture's file on the clipboard is taken as it is.
    f.media.pasteboard.setUrls({ QUrl::fromLocalFile(f.picture(QStringLiteral("copied.PNG"), QSize(6, 6), Qt::red)) });
    // Called directly, without a sheet: the target is still the facet whose insert control was
    // clicked for the first paste. The new size, 6 by 6 in place of 16 by 8, shows that the file
    // replaced the pasted picture.
    f.editorMedia()->paste();
    ASSERT_TRUE(f.pump([&] { return !f.editorMedia()->isAddingMedia(); }));
    EXPECT_EQ(f.shownImage().size(), QSize(6, 6));

    // From the picture folder, cropped: the default square in the middle, moved by a key.
    f.deleteControl(Kind::Image)->click();
    f.insertControl(Kind::Image)->click();
    ASSERT_TRUE(ui::Presenter::shared().press("Choose from Library and Crop"));
    QFileDialog *dialog = f.editorMedia()->fileDialog();
    ASSERT_TRUE(dialog);
    // Accepted by hand and not through pick(), because a cropped picture goes to the crop screen
    // first. Nothing is being prepared until a crop is chosen, so waiting for the preparation
    // would prove nothing here.
    dialog->selectFile(f.picture(QStringLiteral("wide.png"), QSize(60, 20), Qt::yellow));
    QMetaObject::invokeMethod(dialog, "accept");
    auto *crop = f.presented<RZCropImageViewController>();
    ASSERT_TRUE(crop);
    // For a picture 60 wide and 20 high the square takes the shorter side, 20, and is centred at
    // (60 - 20) / 2 = 20. The right arrow moves it by 10 to x = 30, still inside the picture,
    // whose last possible position is 40.
    EXPECT_EQ(crop->cropRect(), QRect(20, 0, 20, 20));
    ui::TestDriver::pressKey(crop->view()->findChild<QWidget *>("cropArea"), Qt::Key_Right);
    EXPECT_EQ(crop->cropRect(), QRect(30, 0, 20, 20));
    crop->chooseButton()->click();
    ASSERT_TRUE(f.pump([&] { return !f.editorMedia()->isAddingMedia(); }));
    EXPECT_EQ(f.shownImage().size(), QSize(20, 20));
    EXPECT_TRUE(mediatest::mediaOnTheWay().isEmpty());
}

TEST(RZNoteEditorMedia, TheCameraTakesAPictureOrSaysWhyNot)
{
    MediaEditorFixture f;
    f.insertControl(Kind::Image)->click();
    ASSERT_TRUE(ui::Presenter::shared().press("Take with Camera"));
    auto *camera = f.presented<RZCameraViewController>();
    ASSERT_TRUE(camera);
    // Without a picture to take, the camera fails: the screen says so and stays.
    camera->takePictureButton()->click();
    ASSERT_TRUE(ui::Presenter::shared().topAlert());
    EXPECT_EQ(ui::Presenter::shared().topAlert()->title(), "The camera went away.");
    ui::Presenter::shared().cancelTopAlert();
    // Comparing with the earlier pointer shows that the same camera screen is still up after the
    // failure, so the user can try again without opening it anew.
    EXPECT_EQ(f.presented<RZCameraViewController>(), camera);

    // The second press of the same button now has a picture to deliver. Its size of 12 by 9 is
    // what identifies it in the facet.
    f.media.camera->picture = QImage(12, 9, QImage::Format_RGB32);
    f.media.camera->picture.fill(Qt::cyan);
    camera->takePictureButton()->click();
    ASSERT_TRUE(f.pump([&] { return !f.editorMedia()->isAddingMedia(); }));
    EXPECT_EQ(f.shownImage().size(), QSize(12, 9));
}

TEST(RZNoteEditorMedia, ADrawingGoesIntoTheFacetAndAnEmptyOneLeavesItAsItWas)
{
    MediaEditorFixture f;
    f.insertControl(Kind::Image)->click();
    ASSERT_TRUE(ui::Presenter::shared().press("Draw Image"));
    auto *drawing = f.presented<RZDrawImageViewController>();
    ASSERT_TRUE(drawing);
    RZDrawingCanvas *canvas = drawing->drawingView()->canvas();
    dragOn(canvas, { { 100, 100 }, { 140, 120 }, { 180, 100 } });
    drawing->saveButton()->click();
    ASSERT_TRUE(f.pump([&] { return !f.editorMedia()->isAddingMedia(); }));
    ASSERT_TRUE(f.facet()->hasImage());
    // Remembered so that the empty drawing further down can be shown to leave this exact media
    // file in place.
    RZMediaFile *drawn = f.facet()->imageMediaFile();

    // Drawn over the facet's picture from its sheet; undone to nothing and saved: unchanged.
    f.editor->selectRow(ns::IndexPath::indexPathForRow(int(Kind::Image), 0));
    ASSERT_TRUE(ui::Presenter::shared().press("Draw on Image"));
    auto *over = f.presented<RZDrawImageViewController>();
    ASSERT_TRUE(over);
    // The canvas has to match the picture's own size, so that strokes drawn over it land on the
    // pixels they cover.
    EXPECT_EQ(over->drawingView()->canvasSize(), QSizeF(f.shownImage().size()));
    dragOn(over->drawingView()->canvas(), { { 5, 5 }, { 20, 20 } });
    // Takes back the only stroke, so the drawing is empty although the canvas was touched; saving
    // it must not store a flattened copy of the picture.
    over->drawingView()->undoButton()->click();
    over->saveButton()->click();
    f.driver->step(0);
    // Checked before the media file: with a preparation still running, an unchanged facet would
    // only mean that the new picture had not arrived yet.
    EXPECT_FALSE(f.editorMedia()->isAddingMedia());
    EXPECT_EQ(f.facet()->imageMediaFile(), drawn);
    EXPECT_TRUE(mediatest::mediaOnTheWay().isEmpty());
}

TEST(RZNoteEditorMedia, TheRecorderKeepsItsRecordingInTheFacetOrAsksBeforeItIsLost)
{
    MediaEditorFixture f;
    f.insertControl(Kind::Audio)->click();
    ASSERT_TRUE(ui::Presenter::shared().press("Record"));
    auto *recorder = f.presented<RZAudioRecorderViewController>();
    ASSERT_TRUE(recorder);
    // Nothing has been recorded yet, so there is nothing to keep. One button both starts and stops
    // the recording, which is why it is clicked twice below.
    EXPECT_FALSE(recorder->keepButton()->isEnabled());
    recorder->recordButton()->click();
    EXPECT_EQ(recorder->recordButton()->text(), "Stop");
    recorder->recordButton()->click();
    EXPECT_EQ(recorder->statusText(), "Recorded 0:03");

    // Closing the recorder's window asks first; keeping the recording keeps the window.
    ui::TestDriver::closeWindow(recorder->view());
    ASSERT_TRUE(ui::Presenter::shared().topAlert());
    EXPECT_EQ(ui::Presenter::shared().topAlert()->buttonTitles(), (QStringList { "Discard", "Keep Recording" }));
    ASSERT_TRUE(ui::Presenter::shared().press("Keep Recording"));
    EXPECT_EQ(f.presented<RZAudioRecorderViewController>(), recorder);

    recorder->keepButton()->click();
    // The pointer to the screen may outlive its dismissal, so either no screen at all or one that
    // nothing presents any longer counts as closed.
    EXPECT_FALSE(f.editorMedia()->presentedScreen() && f.editorMedia()->presentedScreen()->presentingViewController());
    ASSERT_TRUE(f.facet()->hasAudio());
    EXPECT_EQ(f.facet()->audioMediaFile()->data(), "recorded sound");
    // The same three seconds that the recorder showed as 0:03. There is no pump between the click
    // and these checks, so the recording must be in the facet by the time the click returns.
    EXPECT_EQ(f.facet()->audioTimeLength(), 3);
    EXPECT_EQ(f.shownText(f.editor, 0, Kind::Audio), "Play Audio");

    // The row plays the facet's sound.
    f.editor->selectRow(ns::IndexPath::indexPathForRow(int(Kind::Audio), 0));
    ASSERT_TRUE(f.editorMedia()->audioPlayer());
    EXPECT_TRUE(f.editorMedia()->audioPlayer()->isPlaying());
    EXPECT_EQ(f.media.devices.log->calls.last(), "play recorded sound");

    // Discarding a new recording leaves the facet's sound alone.
    RZMediaFile *kept = f.facet()->audioMediaFile();
    // Opened straight from the media object, since the row now holds a sound and tapping it would
    // play that instead.
    f.editorMedia()->presentAudioRecorder();
    auto *second = f.presented<RZAudioRecorderViewController>();
    second->recordButton()->click();
    second->recordButton()->click();
    second->cancelButton()->click();
    ASSERT_TRUE(ui::Presenter::shared().press("Discard"));
    EXPECT_EQ(f.facet()->audioMediaFile(), kept);
}

TEST(RZNoteEditorMedia, TappingAPictureShowsItAndAFilmPlaysIt)
{
    MediaEditorFixture f;
    f.openImport(Kind::Image);
    ASSERT_TRUE(f.pick(f.picture(QStringLiteral("shown.png"), QSize(30, 30), Qt::magenta)));
    ASSERT_TRUE(f.facet()->hasImage());
    ASSERT_TRUE(f.clickItem(f.editor->editButton()));

    // Reading: the picture is inspected at once, and its close button takes it away.
    f.editor->selectRow(ns::IndexPath::indexPathForRow(int(Kind::Image), 0));
    RZZoomingImageView *inspector = f.editorMedia()->zoomingImageView();
    ASSERT_TRUE(inspector);
    EXPECT_EQ(inspector->image().size(), QSize(30, 30));
    inspector->dismissButton()->click();
    // The inspector is given up as soon as it is dismissed, while its fade still runs; the step
    // that follows lets the fade finish before the test goes on.
    EXPECT_FALSE(f.editorMedia()->zoomingImageView());
    f.driver->step(RZNoteEditorMedia::kInspectorFadeSeconds);

    // Editing a facet with only a film: the film plays.
    ASSERT_TRUE(f.clickItem(f.editor->editButton()));
    // The picture is deleted first so that the facet holds a film and nothing else. Selecting the
    // row then plays the film at once, with no sheet in between.
    f.deleteControl(Kind::Image)->click();
    EXPECT_FALSE(f.facet()->hasImage());
    f.openImport(Kind::Image);
    ASSERT_TRUE(f.pick(f.file(QStringLiteral("film.mp4"), "film bytes")));
    ASSERT_TRUE(f.facet()->hasVideo());
    f.editor->selectRow(ns::IndexPath::indexPathForRow(int(Kind::Image), 0));
    // The whole log is compared, so the film must have been opened once, with its type taken from
    // the suffix, and then played, in that order.
    EXPECT_EQ(f.media.movies, (QStringList { "open mp4", "play movie" }));
    EXPECT_TRUE(qobject_cast<RZMoviePlayerViewController *>(f.editorMedia()->presentedScreen()));
}

// Media still on their way in when the edit is cancelled go nowhere.
TEST(RZNoteEditorMedia, MediaArrivingAfterTheEditEndedAreDropped)
{
    MediaEditorFixture f;
    f.openImport(Kind::Image);
    QFileDialog *dialog = f.editorMedia()->fileDialog();
    dialog->selectFile(f.picture(QStringLiteral("late.png"), QSize(8, 8), Qt::red));
    QMetaObject::invokeMethod(dialog, "accept");
    // No events have run since the dialog was accepted, so the picture is certain to be still on
    // its way. pick() would have waited for it, and the cancel below would then have come too late
    // to test anything.
    EXPECT_TRUE(f.editorMedia()->isAddingMedia());
    ASSERT_TRUE(f.clickItem(f.editor->cancelButton()));
    // Waits for the preparation to run out before looking, so that a picture delivered late would
    // be caught by the checks that follow. The reload after the cancel is given its time for the
    // same reason.
    ASSERT_TRUE(f.pump([&] { return !f.editorMedia()->isAddingMedia(); }));
    f.driver->step(RZNoteEditorViewController::kReloadFirstHalf + RZNoteEditorViewController::kReloadSecondHalf);
    EXPECT_FALSE(ui::Presenter::shared().topAlert());
    EXPECT_FALSE(f.find("a0")->noteFacets().first()->hasImage());
    EXPECT_TRUE(mediatest::mediaOnTheWay().isEmpty());
}

} // namespace

namespace
{

// The note sheet's shortcuts after the ordinary actions that once left them dead, in both
// windows: each case does its action through the sheet's controls, then presses the shortcut
// as the keyboard gives it to whatever has the keys, the window system handing them back to
// the sheet once a window over it closed.
TEST(RZNoteEditorMedia, TheSheetsShortcutsWorkAfterEachOrdinaryAction)
{
    using Idiom = ui::Device::Idiom;
    using Fixture = MediaEditorFixture;
    // The table has one section more than the note has facets: two for the fixture's single facet
    // and three once another is added. The undo and add-facet cases below rely on that count.
    const auto sections = [](Fixture &f) { return f.editor->tableView()->numberOfSections(); };
    // The editor reloads its table in two halves, so both have to pass before its controls and
    // state can be relied on.
    const auto settle = [](Fixture &f) {
        f.driver->step(RZNoteEditorViewController::kReloadFirstHalf + RZNoteEditorViewController::kReloadSecondHalf);
    };
    // A failed ASSERT leaves only the lambda it stands in, so callers wrap this in
    // ASSERT_NO_FATAL_FAILURE to stop as well.
    const auto save = [&](Fixture &f) {
        ASSERT_TRUE(f.clickItem(f.editor->editButton()));
        settle(f);
        ASSERT_FALSE(f.editor->isEditing());
    };
    // New Note, its text written, Save.
    const auto saveNewNote = [&](Fixture &f) {
        // The fixture starts by editing note a0, so that edit is saved first; New Note is then
        // used from the reading state.
        ASSERT_NO_FATAL_FAILURE(save(f));
        ASSERT_TRUE(f.clickItem(f.editor->addNoteButton()));
        settle(f);
        ASSERT_TRUE(f.editor->editing()->isAddingNewNote());
        f.editor->editing()->facetAt(0)->setAllTextWithPlainText(QStringLiteral("new"));
        ASSERT_NO_FATAL_FAILURE(save(f));
    };
    // Each case takes the fixture as an argument and keeps none, so the table is built once and
    // then run on a fresh editor for each layout. The worked function gives a bool instead of
    // asserting, so the loop can add where the keys were when it fails.
    const struct Case {
        const char *after;
        std::function<void(Fixture &)> action;
        int key;
        Qt::KeyboardModifiers modifiers;
        std::function<bool(Fixture &)> worked;
    } cases[] = {
        { "Save from New Note: Ctrl+F", saveNewNote, Qt::Key_F, Qt::ControlModifier,
            [](Fixture &f) { return f.editor->editing()->note()->isFlagged(); } },
        { "Save from New Note: Delete", saveNewNote, Qt::Key_Delete, Qt::NoModifier,
            [](Fixture &) {
                // The question itself is the proof that Delete arrived. It is left unanswered, and
                // the loop cancels it, so no note is moved.
                const auto alert = ui::Presenter::shared().topAlert();
                return alert && alert->title() == QLatin1String("Move Note to Trash?");
            } },
        { "Save from New Note: Ctrl+N", saveNewNote, Qt::Key_N, Qt::ControlModifier,
            [](Fixture &f) { return f.editor->isEditing() && f.editor->editing()->isAddingNewNote(); } },
        { "Move Down: Ctrl+S",
            [](Fixture &f) {
                // The added facet gives a0 something to move below. Its text must then be in
                // section 1, and after Ctrl+S at index 1 of the note, which shows that the new
                // order was saved.
                ASSERT_TRUE(f.clickItem(f.editor->addFacetButton()));
                f.control(f.editor, 0, Kind::Controls, "moveDownButton")->click();
                f.driver->step(0);
                ASSERT_EQ(f.shownText(f.editor, 1, Kind::Text), "a0");
            },
            Qt::Key_S, Qt::ControlModifier,
            [](Fixture &f) {
                return !f.editor->isEditing() && f.editor->editing()->note()->noteFacets().at(1)->plainString() == "a0";
            } },
        { "a saved drawing: Ctrl+S",
            [&](Fixture &f) {
                f.insertControl(Kind::Image)->click();
                ASSERT_TRUE(ui::Presenter::shared().press("Draw Image"));
                auto *drawing = f.presented<RZDrawImageViewController>();
                ASSERT_TRUE(drawing);
                dragOn(drawing->drawingView()->canvas(), { { 100, 100 }, { 140, 120 }, { 180, 100 } });
                drawing->saveButton()->click();
                ASSERT_TRUE(f.pump([&] { return !f.editorMedia()->isAddingMedia(); }));
                ASSERT_TRUE(f.facet()->hasImage());
                settle(f);
                // The drawing window must really be gone, or the shortcut could be tested against
                // a window that still lies over the sheet.
                ASSERT_FALSE(drawing->isVisible());
            },
            Qt::Key_S, Qt::ControlModifier,
            [](Fixture &f) { return !f.editor->isEditing() && !f.context()->hasChanges(); } },
        { "deleting a facet: Ctrl+Z",
            [](Fixture &f) {
                ASSERT_TRUE(f.clickItem(f.editor->addFacetButton()));
                // The count goes from 2 to 3 with the new facet and back to 2 when it is deleted,
                // so three sections after Ctrl+Z mean that the deletion was undone.
                ASSERT_EQ(f.editor->tableView()->numberOfSections(), 3);
                f.control(f.editor, 1, Kind::Role, "deleteControl")->click();
                f.driver->step(0);
                ASSERT_EQ(f.editor->tableView()->numberOfSections(), 2);
            },
            Qt::Key_Z, Qt::ControlModifier, [&](Fixture &f) { return sections(f) == 3; } },
        { "an Import: Ctrl+N",
            [](Fixture &f) {
                f.openImport(Kind::Image);
                ASSERT_TRUE(f.pick(f.picture(QStringLiteral("Green.png"), QSize(40, 30), Qt::green)));
                ASSERT_TRUE(f.facet()->hasImage());
            },
            Qt::Key_N, Qt::ControlModifier,
            [](Fixture &f) { return f.editor->isEditing() && f.editor->editing()->isAddingNewNote(); } },
        { "returning from the text editor: Ctrl+Alt+N",
            [](Fixture &f) {
                // Selecting the text row pushes the text editor over the note in the navigation
                // stack. Going back must make the note editor the top screen again before its
                // shortcut is tried.
                f.editor->selectRow(ns::IndexPath::indexPathForRow(int(Kind::Text), 0));
                f.driver->step(0);
                ASSERT_TRUE(qobject_cast<RZTextEditorViewController *>(f.navigation()->topViewController()));
                QAbstractButton *back = f.navigation()->view()->findChild<QAbstractButton *>("backButton");
                ASSERT_TRUE(back);
                back->click();
                f.driver->step(0);
                ASSERT_EQ(f.navigation()->topViewController(), f.editor);
            },
            Qt::Key_N, Qt::ControlModifier | Qt::AltModifier, [&](Fixture &f) { return sections(f) == 3; } },
        { "Apply Template: Ctrl+E",
            [&](Fixture &f) {
                ASSERT_NO_FATAL_FAILURE(save(f));
                ASSERT_TRUE(f.clickItem(f.editor->applyTemplateButton()));
                auto *templates = f.editor->findChild<RZTemplateViewController *>();
                ASSERT_TRUE(templates);
                ASSERT_FALSE(templates->builtinTemplates().isEmpty());
                // The first built-in one, below the custom ones.
                templates->chooseRow(ns::IndexPath::indexPathForRow(0, 1));
                ASSERT_TRUE(templates->selectedTemplate());
                // The chooser closes a moment after it shows the choice.
                f.driver->step(RZTemplateViewController::kCloseDelay);
                settle(f);
                // The chooser may be shown as a presented screen or as a popover, so both must be
                // gone before the keys can belong to the sheet again.
                ASSERT_TRUE(f.pump([&] {
                    return !f.editor->presentedViewController() && ui::Presenter::shared().popovers().isEmpty();
                }));
            },
            Qt::Key_E, Qt::ControlModifier, [](Fixture &f) { return f.editor->isEditing(); } },
        { "Ctrl+S: Ctrl+E",
            [](Fixture &f) {
                ASSERT_TRUE(ui::TestDriver::typeKey(Qt::Key_S, Qt::ControlModifier));
                f.driver->step(
                    RZNoteEditorViewController::kReloadFirstHalf + RZNoteEditorViewController::kReloadSecondHalf);
                ASSERT_FALSE(f.editor->isEditing());
            },
            Qt::Key_E, Qt::ControlModifier, [](Fixture &f) { return f.editor->isEditing(); } },
    };
    // Ten cases in two layouts make twenty runs, each with its own fixture, so no case sees what
    // another did to the notes or to the keyboard focus.
    for (const Idiom idiom : { Idiom::Phone, Idiom::Pad }) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(idiom == Idiom::Pad ? "pad, after " : "phone, after ") + c.after);
            MediaEditorFixture f(idiom);
            // Taken before the action, so that it can be compared with the window that has the
            // keys afterwards.
            QWidget *sheet = f.editor->view()->window();
            sheet->activateWindow();
            f.driver->step(0);
            ASSERT_TRUE(f.editor->isEditing());
            ASSERT_NO_FATAL_FAILURE(c.action(f));
            // The window system's part: a window that closed hands the keys to the one under it.
            if (!QApplication::activeWindow() || !QApplication::activeWindow()->isVisible())
                sheet->activateWindow();
            f.driver->step(0);
            // Whatever has the focus gets the key, with nothing focused by hand inside the sheet;
            // focus left on a control that is gone or in another window is what this is meant to
            // reveal.
            QWidget *receiver = ui::TestDriver::keyReceiver();
            ASSERT_TRUE(receiver);
            EXPECT_EQ(receiver->window(), sheet);
            ASSERT_TRUE(ui::TestDriver::typeKey(c.key, c.modifiers));
            settle(f);
            EXPECT_TRUE(c.worked(f)) << "the keys were at " << receiver->objectName().toStdString();
            // Clears the question that the Delete case leaves open, so that the shared presenter
            // does not carry it into the next run.
            ui::Presenter::shared().cancelTopAlert();
        }
    }
}

} // namespace
