#pragma once

#include <QList>
#include <QString>
#include <functional>
#include <memory>

class QAction;
class QWidget;
class RZCasesController;
class RZManualCase;

namespace ui
{
class AlertController;
} // namespace ui

// Where New Note and Ctrl+N put a note, as the cases controller shows its cases: into the one
// stack shown, into a stack the user picks among those shown together (a group, All Notes), or
// nowhere, for a reason the button's tool tip gives and the key says.
struct RZNewNoteTarget {
    enum class Kind { Shown, Choose, None };

    Kind kind = Kind::None;
    // Choose: the stacks to pick from, in the order shown.
    QList<RZManualCase *> stacks;
    // Shown: what the button does; None: why it does nothing.
    QString toolTip;

    static RZNewNoteTarget forCasesController(RZCasesController *casesController);
};

namespace rzbrowse
{

// New Note and Ctrl+N on a screen that shows the cases controller's notes, over `over`: for
// the stack shown, `editNewNote`; for several, asks which stack, at the button of `newNoteItem`,
// and hands it to `addToStack`; for none, says why.
void addNoteWhereShown(QWidget *over, const QAction *newNoteItem,
    const std::shared_ptr<RZCasesController> &casesController, const std::function<void()> &editNewNote,
    const std::function<void(RZManualCase *stack)> &addToStack);

// Asks which of the stacks of the cases controller's library takes the new note, in a sheet
// at the button of `from` where one shows it, else over `over`; `chosen` runs with the stack
// picked while it and the controller are still there, nothing on Cancel.
void askForStackOfNewNote(QWidget *over, const QAction *from, const std::shared_ptr<RZCasesController> &casesController,
    const QList<RZManualCase *> &stacks, const std::function<void(RZManualCase *stack)> &chosen);
// Presents a sheet at the button of the bar item, whether it was clicked or its key pressed;
// over `over` when no bar shows the item.
void presentSheetAtItem(const std::shared_ptr<ui::AlertController> &sheet, QWidget *over, const QAction *item);
// Says why no note can be added, for a key pressed where the button would be disabled.
void explainNoNewNote(QWidget *over, const QString &reason);

} // namespace rzbrowse
