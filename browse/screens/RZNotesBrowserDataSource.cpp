// The notes browser as the card index's data source and delegate.

#include "browse/screens/BrowseScreensLogging.h"
#include "browse/screens/RZCasesViewController.h"
#include "browse/screens/RZNewNoteTarget.h"
#include "browse/screens/RZNoteCollectionGestures.h"
#include "browse/screens/RZNoteCollectionViewCell.h"
#include "browse/screens/RZNotesBrowserViewController.h"
#include "model/RZCase.h"
#include "model/RZManualCase.h"
#include "model/RZNote.h"
#include "model/RZNoteFacet.h"
#include "model/RZSmartCase.h"
#include "model/extensions/RZIndexPathExtensions.h"
#include "platform/foundation/LocalizedString.h"
#include "platform/graphics/RZImageDecoding.h"
#include "platform/ui/Storyboard.h"
#include "screenkit/RZBoundedText.h"
#include "screenkit/RZBrowseScreenSupport.h"
#include "store/cases/RZCaseCounter.h"
#include "store/cases/RZCasesController.h"

#include <QLocale>
#include <QRegularExpression>
#include <algorithm>

namespace
{

// A missing or unreadable picture leaves the card without it.
QImage pictureAt(const QString &path)
{
    if (path.isEmpty())
        return {};
    return rz::decodeImageFile(path, nullptr);
}

} // namespace

qsizetype RZNotesBrowserViewController::numberOfBoxesInNoteCollectionView(RZNoteCollectionView *)
{
    return m_casesController ? m_casesController->leafCases().size() : 0;
}

qsizetype RZNotesBrowserViewController::noteCollectionViewNumberOfNotesInBox(RZNoteCollectionView *, qsizetype box)
{
    return m_casesController ? m_casesController->numberOfFilteredNotesInLeafCaseAtIndex(box) : 0;
}

qsizetype RZNotesBrowserViewController::noteCollectionViewNumberOfFacetsAtNoteIndexPath(
    RZNoteCollectionView *, const ns::IndexPath &indexPath)
{
    return m_casesController
        ? m_casesController->numberOfFacetsOfFilteredNoteAtIndex(rz::note(indexPath), rz::box(indexPath))
        : 0;
}

RZNoteCollectionViewCell *RZNotesBrowserViewController::noteCollectionViewCellAtIndexPath(
    RZNoteCollectionView *, const ns::IndexPath &indexPath)
{
    // A path that no longer matches a note or facet still gets a cell, only a blank one, so the
    // view has something to draw.
    auto *cell = new RZNoteCollectionViewCell;
    RZNote *note
        = m_casesController ? m_casesController->filteredNoteAtIndex(rz::note(indexPath), rz::box(indexPath)) : nullptr;
    const QList<RZNoteFacet *> facets = note ? note->noteFacets() : QList<RZNoteFacet *> {};
    const qsizetype index = rz::facet(indexPath);
    if (index < 0 || index >= facets.size())
        return cell;
    RZNoteFacet *facet = facets.at(index);
    cell->setText(RZBoundedText::beginning(facet->plainString(), RZNoteCollectionViewCell::kMaximumTextLength));
    if (facet->hasImage())
        cell->setImage(pictureAt(facet->imageThumbnailPath()));
    cell->setHasAudio(facet->hasAudio());
    if (facet->hasVideo())
        cell->setVideoPosterImage(pictureAt(facet->videoPosterPath()));
    // The marks belong to the note, so its first facet alone carries them. note cannot be null
    // here: without one the facet list is empty and the method has returned.
    if (index == 0) {
        cell->setIsDue(note->isDueForStudy());
        cell->setIsFlagged(note->isFlagged());
        cell->setIsMarkedWrong(note->numberOfConsecutiveIncorrectResponses() > 0);
    }
    return cell;
}

QString RZNotesBrowserViewController::noteCollectionViewTitleForBox(RZNoteCollectionView *, qsizetype box)
{
    const QList<RZCase *> leaves = m_casesController ? m_casesController->leafCases() : QList<RZCase *> {};
    return box >= 0 && box < leaves.size() ? leaves.at(box)->title() : QString();
}

QString RZNotesBrowserViewController::noteCollectionViewInfoStringForBox(RZNoteCollectionView *, qsizetype box)
{
    const QList<RZCase *> leaves = m_casesController ? m_casesController->leafCases() : QList<RZCase *> {};
    if (box < 0 || box >= leaves.size())
        return {};
    // A header drawn before the box's notes are in never reads them for its count, which a
    // large stack would keep the window waiting for: the count comes from the background, as
    // the due notes' does, and until then the header shows the count it showed before.
    RZCase *leaf = leaves.at(box);
    // Takes the number from the background counter if there is one, and otherwise calls the case's
    // own method directly. A counter without an answer yet gives no value, and the count shown
    // before stands in; the header is drawn again when RZCaseCountDidArriveNotification comes.
    const auto counted = [this, leaf](RZCaseCounter::Kind kind, qint64 (RZCase::*direct)(), qint64 before) {
        const std::optional<qint64> count = m_counter ? m_counter->count(leaf, kind) : (leaf->*direct)();
        return count.value_or(before);
    };
    // m_casesController cannot be null here, since without it the list of leaves is empty and the
    // method has returned. No value means that the box's notes are not loaded.
    const std::optional<qsizetype> loaded = m_casesController->loadedNumberOfFilteredNotesInLeafCaseAtIndex(box);
    if (m_casesController->notesAreFiltered()) {
        // What the search shows of the case's notes, beside all of them.
        const qint64 all = counted(RZCaseCounter::Kind::Notes, &RZCase::countOfNotes, leaf->previousCountOfNotes());
        // Until the filtered notes are in there is no number to show, so the header stays blank.
        return loaded ? searchInfoString(*loaded, all) : QString();
    }
    // Loaded notes give the number at once, and the counter is not asked for it.
    const qint64 notes = loaded
        ? qint64(*loaded)
        : counted(RZCaseCounter::Kind::Notes, &RZCase::countOfNotes, leaf->previousCountOfNotes());
    const qint64 due = counted(RZCaseCounter::Kind::NotesDueForStudy, &RZCase::countOfNotesDueForStudy,
        leaf->previousCountOfNotesDueForStudy());
    return infoString(notes, due);
}

QString RZNotesBrowserViewController::searchInfoString(qint64 shown, qint64 notes)
{
    // The total decides the plural: 1 of 5 Notes, but 0 of 1 Note. Both values go in with one
    // arg() call, so digits put in first are not searched for placeholders again.
    return (notes == 1 ? RZLocalizedString("%1 of %2 Note") : RZLocalizedString("%1 of %2 Notes"))
        .arg(QLocale().toString(shown), QLocale().toString(notes));
}

QString RZNotesBrowserViewController::infoString(qint64 notes, qint64 due)
{
    QString text = RZLocalizedString("%d %@ (%d Due)");
    const QString filled[] = { QLocale().toString(notes),
        notes == 1 ? RZLocalizedString("Note") : RZLocalizedString("Notes"), QLocale().toString(due) };
    // The placeholders are filled from left to right, and the search goes on behind the value just
    // put in, so a value is not taken for a placeholder. With 1 and 0 the untranslated text
    // becomes 1 Note (0 Due).
    qsizetype from = 0;
    for (const QString &value : filled) {
        const auto at = text.indexOf(QRegularExpression(QStringLiteral("%d|%@")), from);
        // A translation with fewer placeholders leaves the remaining values out.
        if (at < 0)
            break;
        text.replace(at, 2, value);
        from = at + value.size();
    }
    return text;
}

bool RZNotesBrowserViewController::noteCollectionViewCanReorderNotesInBox(RZNoteCollectionView *, qsizetype box)
{
    const QList<RZCase *> leaves = m_casesController ? m_casesController->leafCases() : QList<RZCase *> {};
    // Reordering needs a case that owns its notes, and no search, because positions among filtered
    // notes are not positions in the case.
    return box >= 0 && box < leaves.size() && leaves.at(box)->ownsContainedNotes()
        && !m_casesController->notesAreFiltered();
}

bool RZNotesBrowserViewController::noteCollectionViewAcceptDropAtIndexPath(
    RZNoteCollectionView *view, const std::optional<ns::IndexPath> &indexPath)
{
    if (!m_casesController)
        return false;
    const QList<ns::IndexPath> dragged = view->selectionIndexPaths();
    // Refused (nowhere to drop, notes filtered or sorted, a box that owns no notes): the cards
    // go back where they were.
    const std::optional<RZCasesController::DropPlan> plan
        = m_casesController->draggingIndexPathsToIndexPath(dragged, indexPath);
    if (!plan || plan->insertedIndexPaths.isEmpty())
        return false;
    const ns::IndexPath insertion = plan->insertedIndexPaths.first();
    auto *stack = dynamic_cast<RZManualCase *>(m_casesController->leafCases().value(rz::box(insertion)));
    ns::Error error;
    if (!m_casesController->moveNotesFromIndexPaths(dragged, stack, rz::note(insertion), &error)) {
        qCWarning(lcBrowseScreens).noquote() << "A drop of notes was refused:" << error.debugDescription();
        return false;
    }
    // The notes are moved in the controller first, because the view takes its numbers from there
    // through this data source.
    view->beginUpdates();
    // Where as many notes leave as arrive, the cards travel; otherwise (notes dragged out of
    // a smart case leave no gap there) they go and come anew.
    if (!view->moveNotesAtIndexPaths(plan->deletedIndexPaths, plan->insertedIndexPaths)) {
        view->deleteNotesAtIndexPaths(plan->deletedIndexPaths);
        view->insertNotesAtIndexPaths(plan->insertedIndexPaths);
    }
    view->endUpdates();
    // Smart cases are refreshed before the comparison, which reads the controller's counts; the
    // other way round their boxes would be compared with old numbers.
    m_casesController->refreshLeafSmartCases();
    reloadBoxesThatDiffer();
    // The moved notes are selected as a run: three notes dropped at 4 take the places 4 to 6, and
    // 4 + 3 - 1 is the last of them.
    view->setNotesSelected(
        insertion, rz::indexPathForNote(rz::note(insertion) + plan->numberOfNotes - 1, rz::box(insertion)));
    // Deleting and flagging work from the controller's selection, so it has to learn the new
    // places too.
    m_casesController->setSelectionIndexPaths(view->selectionIndexPaths());
    return true;
}

void RZNotesBrowserViewController::reloadBoxesThatDiffer()
{
    // A note shown in two boxes leaves or joins the other one too.
    RZNoteCollectionView *view = m_noteCollectionView;
    for (qsizetype box = 0; box < view->numberOfBoxes(); ++box) {
        // The layout model holds what the view shows, the data source what the controller has now.
        // A box with different numbers is laid out anew; for the others a new header is enough,
        // since the due count in it may have changed.
        if (view->layoutModel().boxes().at(box).notes.size() != noteCollectionViewNumberOfNotesInBox(view, box))
            view->reloadBox(box);
        else
            view->reloadHeaderForBox(box);
    }
}

bool RZNotesBrowserViewController::respondsToMoveSelectedNotes() const
{
    // The move and copy segues instantiate this same screen, so without it neither command has
    // anything to open.
    return ui::Storyboard::named(RZBrowseStoryboardNames::NotesPhone)
        .hasViewControllerWithIdentifier(RZBrowseStoryboardNames::MoveNotes);
}

void RZNotesBrowserViewController::noteCollectionViewMoveSelectedNotes(RZNoteCollectionView *)
{
    performSegueWithIdentifier(kMoveNotesSegue);
}

bool RZNotesBrowserViewController::respondsToCopySelectedNotes() const
{
    // Copying uses the move screen; prepareForSegue tells it which of the two is wanted.
    return respondsToMoveSelectedNotes();
}

void RZNotesBrowserViewController::noteCollectionViewCopySelectedNotes(RZNoteCollectionView *)
{
    performSegueWithIdentifier(kCopyNotesSegue);
}

bool RZNotesBrowserViewController::noteCollectionViewCanDeleteSelectedNotes(RZNoteCollectionView *)
{
    return m_casesController && !isShowingTrash();
}

void RZNotesBrowserViewController::noteCollectionViewDeleteSelectedNotes(RZNoteCollectionView *view)
{
    if (!m_casesController)
        return;
    // The paths trashed are kept, because the view needs them to take out the cards once the
    // controller no longer has the notes.
    const QList<ns::IndexPath> deleted
        = m_casesController->trashNotesAtIndexPaths(m_casesController->selectionIndexPaths());
    if (m_casesController->notesAreFiltered()) {
        view->reloadData();
    } else {
        view->beginUpdates();
        view->deleteNotesAtIndexPaths(deleted);
        view->endUpdates();
        reloadBoxesThatDiffer();
    }
    m_casesController->refreshLeafSmartCases();
    updateSubviews();
}

// Delegate ---------------------------------------------------------------------------------

void RZNotesBrowserViewController::noteCollectionViewSelectionDidChange(RZNoteCollectionView *view)
{
    if (m_casesController)
        m_casesController->setSelectionIndexPaths(view->selectionIndexPaths());
}

void RZNotesBrowserViewController::noteCollectionViewEditNoteAtIndexPath(
    RZNoteCollectionView *, const ns::IndexPath &indexPath)
{
    if (!m_casesController)
        return;
    // The note has to be set on the controller first: beginEditingNote names no note and passes on
    // just the controller.
    m_casesController->editNoteAtIndexPath(indexPath);
    beginEditingNote();
}

QList<RZNoteCollectionMenuItem> RZNotesBrowserViewController::noteCollectionViewWillDisplayMenuItemsForSelectedNotes(
    RZNoteCollectionView *, const QList<RZNoteCollectionMenuItem> &items)
{
    // A mixed selection offers Flag; Unflag appears when no unflagged note is left in it.
    const bool anyUnflagged = m_casesController && m_casesController->selectionHasUnflaggedNotes();
    QList<RZNoteCollectionMenuItem> shown = items;
    shown.append({ anyUnflagged ? RZLocalizedString("Flag") : RZLocalizedString("Unflag"),
        QStringLiteral("flagNotesMenuItem"), [this] { toggleFlaggedOnSelectedNotes(); } });
    return shown;
}

void RZNotesBrowserViewController::toggleFlaggedOnSelectedNotes()
{
    if (!m_casesController)
        return;
    // The toggle runs while the arguments are evaluated, so the notes have changed before the undo
    // action gets its name, and the result picks that name.
    rzbrowse::nameUndoAction(m_casesController.get(),
        m_casesController->toggleFlaggedOnSelectedNotes() ? RZLocalizedString("Flag") : RZLocalizedString("Unflag"));
    m_noteCollectionView->reloadData();
}

// New notes ------------------------------------------------------------------------------

void RZNotesBrowserViewController::addNote()
{
    if (!m_casesController)
        return;
    hidePopovers(true);
    const QPointer<RZNotesBrowserViewController> self(this);
    // The stack handler holds a QPointer, so a choice made after this controller is gone does
    // nothing.
    rzbrowse::addNoteWhereShown(
        view(), m_addNoteItem, m_casesController, [this] { beginEditingNote(); },
        [self](RZManualCase *stack) {
            if (self)
                self->addNoteToStack(stack);
        });
}

void RZNotesBrowserViewController::addNoteToStack(RZManualCase *stack)
{
    if (!m_casesController)
        return;
    // The stack shows, as when it is chosen in the library, and the note is added to it there.
    m_casesController->setRootCases({ stack });
    // The observer of this notification in setCasesController clears m_addNoteWhenLoaded and ends
    // a search. The post therefore comes before the flag is set; afterwards it would drop the new
    // note.
    ns::NotificationCenter::defaultCenter().post(RZCaseSelectionDidChangeNotification, m_casesController.get());
    // The stack's notes say where in it the note goes: the note is added once they are in.
    m_addNoteWhenLoaded = true;
    // leafCaseDidLoad picks the flag up when the first leaf case has arrived.
    reloadIfNecessary();
    updateSubviews();
}

void RZNotesBrowserViewController::flagSelectedNotesFromKeyboard()
{
    if (m_casesController && !m_casesController->selectionIndexPaths().isEmpty())
        toggleFlaggedOnSelectedNotes();
}
