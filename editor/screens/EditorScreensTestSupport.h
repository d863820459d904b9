#pragma once

#include "editor/EditorTestSupport.h"
#include "editor/screens/EditorMediaTestSupport.h"
#include "editor/screens/EditorStoryboard.h"
#include "editor/screens/RZNoteEditorViewController.h"
#include "platform/ui/Device.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Presenter.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/TestDriver.h"
#include "screenkit/ScreenFixture.h"

#include <QAbstractButton>
#include <QToolBar>
#include <memory>

// The note-editing screens registered over the editing fixture's library with stand-ins for
// the media devices, on the phone, and a window whose root screen presents them as the notes
// lists do.
struct EditorScreenFixture : ScreenFixture<EditingFixture> {
    mediatest::FakeMedia media;

    explicit EditorScreenFixture(const QSize &window = kDefaultSize)
        : ScreenFixture(Shown::Later)
    {
        show(window);
        ui::Device::setUserInterfaceIdiom(ui::Device::Idiom::Phone);
        RZRegisterEditorStoryboards(media.backend());
    }
    ~EditorScreenFixture() { dismissAll(); }

    // Presents the note editor on the note at that place of the first box, or on a new note.
    RZNoteEditorViewController *present(std::optional<qsizetype> note)
    {
        if (note)
            controller->editNoteAtIndexPath(path(0, *note));
        else
            controller->setEditingNoteIndexPath(std::nullopt);
        auto *navigation = qobject_cast<ui::NavigationController *>(
            ui::Storyboard::named(RZBrowseStoryboardNames::NoteEditing).instantiateInitialViewController());
        auto *editor = qobject_cast<RZNoteEditorViewController *>(navigation->topViewController());
        editor->setCasesController(shared);
        navigation->setParent(rootScreen);
        rootScreen->presentViewController(navigation, false);
        driver->step(0);
        return editor;
    }
    ui::NavigationController *navigation() const
    {
        return qobject_cast<ui::NavigationController *>(rootScreen->presentedViewController());
    }
    bool editorIsOpen() const { return rootScreen->presentedViewController() != nullptr; }
    // Clicks the toolbar or bar button of the action, as the mouse does.
    bool clickItem(QAction *action)
    {
        if (!action || !action->isEnabled())
            return false;
        action->trigger();
        driver->step(0);
        return true;
    }
    template <class Button = QAbstractButton>
    Button *control(
        RZNoteEditorViewController *editor, int section, RZNoteEditorRows::Kind kind, const QString &objectName)
    {
        RZNoteEditorCell *cell = editor->tableView()->cell(ns::IndexPath::indexPathForRow(int(kind), section));
        return cell ? cell->findChild<Button *>(objectName) : nullptr;
    }
    static QString shownText(RZNoteEditorViewController *editor, int section, RZNoteEditorRows::Kind kind)
    {
        RZNoteEditorCell *cell = editor->tableView()->cell(ns::IndexPath::indexPathForRow(int(kind), section));
        return cell ? cell->content().text : QString();
    }
    static RZNoteEditorCell *row(RZNoteEditorViewController *editor, int section, RZNoteEditorRows::Kind kind)
    {
        return editor->tableView()->cell(ns::IndexPath::indexPathForRow(int(kind), section));
    }
    // Whether the widget shows whole in the table's viewport.
    static bool isInView(RZNoteEditorTableView *table, const QWidget *widget)
    {
        return widget
            && table->viewport()->rect().contains(QRect(widget->mapTo(table->viewport(), QPoint()), widget->size()));
    }
};

// The windows every note-editing screen is tried in: each idiom, at each size a desktop gives.
struct EditorWindow {
    ui::Device::Idiom idiom;
    QSize size;
    const char *name;
};
inline constexpr EditorWindow kEditorWindows[] = {
    { ui::Device::Idiom::Pad, { 1280, 720 }, "pad, 1280x720" },
    { ui::Device::Idiom::Pad, { 1024, 600 }, "pad, 1024x600" },
    { ui::Device::Idiom::Phone, { 1280, 720 }, "phone, 1280x720" },
    { ui::Device::Idiom::Phone, { 1024, 600 }, "phone, 1024x600" },
};
