/*
 * Builds the small widgets, list rows and modal screens that browsing screens have in common. The
 * presenting functions work alike: they instantiate a screen from its storyboard, hand its data to
 * the receiver interface found at topOf(), and then parent and present it. Data goes in before
 * presentation, so the screen has it when it appears. Going through storyboard names and receiver
 * interfaces keeps this code free of the concrete screen classes.
 */
#include "screenkit/RZBrowseScreenSupport.h"

#include "model/RZCase.h"
#include "platform/coredata/UndoManager.h"
#include "platform/foundation/LocalizedString.h"
#include "platform/ui/BarItems.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Storyboard.h"
#include "screenkit/RZBrowseStoryboardNames.h"
#include "store/RZLibrary.h"
#include "store/cases/RZCasesController.h"

#include <QAction>
#include <QLabel>
#include <QPalette>
#include <QPixmap>
#include <QVBoxLayout>

namespace rzbrowse
{

QAction *makeBarItem(const QString &title, const QString &objectName, QObject *owner, std::function<void()> triggered)
{
    return ui::barItem(title, objectName, owner, std::move(triggered));
}

QAction *flexibleSpace(QObject *owner)
{
    return ui::flexibleSpace(owner);
}

QWidget *makeExplanationView(const QString &title, const QString &explanation, QWidget *parent)
{
    auto *view = new QWidget(parent);
    auto *layout = new QVBoxLayout(view);
    // With one share of the spare height above and two below, the texts sit higher than the
    // middle: 300 spare pixels are split into 100 and 200.
    layout->addStretch(1);
    auto *titleLabel = new QLabel(title, view);
    titleLabel->setObjectName(QStringLiteral("explanationTitle"));
    titleLabel->setAlignment(Qt::AlignCenter);
    QFont font = titleLabel->font();
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * 1.3);
    titleLabel->setFont(font);
    auto *explanationLabel = new QLabel(explanation, view);
    explanationLabel->setObjectName(QStringLiteral("explanationText"));
    explanationLabel->setAlignment(Qt::AlignCenter);
    explanationLabel->setWordWrap(true);
    // A palette role instead of a fixed colour lets the text follow the palette when that changes.
    explanationLabel->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(titleLabel);
    layout->addWidget(explanationLabel);
    layout->addStretch(2);
    return view;
}

bool isGone(const RZCase *aCase)
{
    // The null check has to come first, as the other two call into the case. A missing context
    // counts as gone even when the case is not marked as deleted.
    return !aCase || aCase->isDeleted() || !aCase->managedObjectContext();
}

QString shownTitle(const QString &title)
{
    return title.isEmpty() ? RZLocalizedString("Untitled") : title;
}

ui::TableViewCell caseCell(const RZCase *aCase, bool selectable)
{
    ui::TableViewCell cell;
    cell.reuseIdentifier = QStringLiteral("Cell");
    // Named as the library list names it.
    cell.text = shownTitle(aCase->title());
    cell.image = QIcon(QPixmap::fromImage(aCase->icon()));
    // One level for each ancestor: a case inside a group that is itself inside another has two
    // ancestors and is indented by two.
    cell.indentationLevel = int(aCase->ancestorCases().size());
    cell.selectable = selectable;
    // A selectable row leaves the colour unset, so the cell's default applies.
    if (!selectable)
        cell.textColor = QPalette().color(QPalette::Disabled, QPalette::Text);
    return cell;
}

void nameUndoAction(const RZCasesController *casesController, const QString &name)
{
    // Any link from controller to undo manager may be missing; each null is passed down the chain
    // and the name is then dropped without an error.
    RZLibrary *library = casesController ? casesController->library() : nullptr;
    ns::ManagedObjectContext *context = library ? library->managedObjectContext() : nullptr;
    if (ns::UndoManager *undo = context ? context->undoManager() : nullptr)
        undo->setActionName(name);
}

void presentStudyChooser(ui::ViewController *from, const std::shared_ptr<RZCasesController> &casesController)
{
    ui::ViewController *chooser
        = ui::Storyboard::named(RZBrowseStoryboardNames::SlideshowChooser).instantiateInitialViewController();
    if (!chooser)
        return;
    // The screen that takes the data may sit inside a container, so the interface is looked for at
    // topOf() and not on the chooser itself. A screen without that interface is still presented,
    // but gets no controller.
    if (auto *receiver = dynamic_cast<RZCasesControllerReceiver *>(topOf(chooser)))
        receiver->setCasesController(casesController);
    // Instantiated without a parent; from here on `from` owns the chooser and deletes it at the
    // latest when it is destroyed itself.
    chooser->setParent(from);
    from->presentViewController(chooser, true);
}

void presentShareScreen(ui::ViewController *from, RZCase *aCase, RZLibrary *library)
{
    ui::ViewController *share = ui::Storyboard::named(RZBrowseStoryboardNames::Sharing)
                                    .instantiateViewControllerWithIdentifier(RZBrowseStoryboardNames::ShareCase);
    if (!share)
        return;
    // The case and library are handed over as plain pointers, so this call does not itself keep
    // them alive.
    if (auto *receiver = dynamic_cast<RZShareCaseReceiver *>(topOf(share)))
        receiver->setShareCase(aCase, library);
    share->setParent(from);
    from->presentViewController(share, true);
}

void presentNoteEditor(ui::ViewController *from, const std::shared_ptr<RZCasesController> &casesController)
{
    // The controller passed on below also carries the note to edit, which is why this function
    // takes no note of its own.
    ui::ViewController *editor
        = ui::Storyboard::named(RZBrowseStoryboardNames::NoteEditing).instantiateInitialViewController();
    if (!editor)
        return;
    if (auto *receiver = dynamic_cast<RZCasesControllerReceiver *>(topOf(editor)))
        receiver->setCasesController(casesController);
    editor->setParent(from);
    from->presentViewController(editor, true);
}

} // namespace rzbrowse
