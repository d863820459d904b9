#pragma once

#include "platform/ui/NavigationController.h"
#include "platform/ui/TableView.h"

#include <QString>
#include <functional>
#include <memory>

class QAction;
class QObject;
class QWidget;
class RZCase;
class RZCasesController;
class RZLibrary;

// Pieces the browsing screens build their bars and sheets from.
namespace rzbrowse
{

// A bar button that runs `triggered`; named for tests and accessibility.
QAction *makeBarItem(const QString &title, const QString &objectName, QObject *owner, std::function<void()> triggered);
// A toolbar item that takes up the free room between its neighbours.
QAction *flexibleSpace(QObject *owner);
// A title over a smaller explanation, centred.
QWidget *makeExplanationView(const QString &title, const QString &explanation, QWidget *parent);
using ui::topOf;
// A case deleted, or whose context was reset, is no longer shown.
bool isGone(const RZCase *aCase);
// A case's title as lists, sheets and bars show it: "Untitled" when it has none.
QString shownTitle(const QString &title);
// The row of a case in a list of the library's tree ("Cell"): its title and icon, indented
// below its groups, its text greyed out when it cannot be chosen.
ui::TableViewCell caseCell(const RZCase *aCase, bool selectable);
// Present the registered screen over `from`; nothing when it is not registered.
// Names the change this event made to the library, for the window's "Undo ..." and "Redo ...".
void nameUndoAction(const RZCasesController *casesController, const QString &name);

void presentStudyChooser(ui::ViewController *from, const std::shared_ptr<RZCasesController> &casesController);
void presentShareScreen(ui::ViewController *from, RZCase *aCase, RZLibrary *library);
// The note editor, for the controller's editing note (none: a new one).
void presentNoteEditor(ui::ViewController *from, const std::shared_ptr<RZCasesController> &casesController);

} // namespace rzbrowse
