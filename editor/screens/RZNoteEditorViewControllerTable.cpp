/*
 * Turns the note held by the editing object into table sections and carries out what is done on
 * the rows. Selecting a row opens a panel, runs a segue or goes to the media helper, while the
 * facet actions change the note through the editing object first and then rebuild the rows from
 * it. The rows are copies of the note's state, so a change shows only after reloadTableView, or
 * after a direct update of the cell as for the prompt button. An animated reload empties the table
 * for a moment, and a shared flag keeps rows from being built or selected during that time.
 */
#include "editor/screens/RZNoteEditorViewController.h"

#include "editor/screens/RZEditorScreenSupport.h"
#include "editor/screens/RZEditorStoryboardNames.h"
#include "editor/screens/RZNewTemplateViewController.h"
#include "editor/screens/RZNoteEditorMedia.h"
#include "editor/screens/RZStudyHistoryViewController.h"
#include "model/RZNote.h"
#include "model/RZNoteFacet.h"
#include "model/extensions/RZDelayedBlocks.h"
#include "platform/foundation/LocalizedString.h"
#include "platform/graphics/RZImageDecoding.h"
#include "platform/graphics/RZImageExtensions.h"
#include "platform/ui/Device.h"
#include "platform/ui/KeyboardFocus.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Storyboard.h"
#include "store/cases/RZCasesController.h"

#include <QAbstractButton>
#include <QGuiApplication>
#include <QPalette>

namespace
{

using RZNoteEditorRows::EditingStyle;
using RZNoteEditorRows::Kind;

// The flags go in by position, so their order here has to match the one FacetState expects: text,
// picture or film, film, audio.
RZNoteEditorRows::FacetState stateOf(const RZNoteFacet *facet)
{
    return { facet->hasText(), facet->hasVisualMedia(), facet->hasVideo(), facet->hasAudio() };
}

// The facet's picture, or its film's poster, in its own proportions on a white mount 20 wide
// around it; drawn up to twice the size it shows at so that it stays sharp.
QImage pictureOf(RZNoteFacet *facet, int rowHeight, int tableWidth)
{
    // A facet's own picture wins over its film's poster. The result is a null image when there is
    // no path or when the file can't be decoded.
    const QString path = facet->hasImage() ? facet->imagePath() : facet->videoPosterPath();
    if (path.isEmpty())
        return {};
    ns::Error error;
    const QImage picture = rz::decodeImageFile(path, &error);
    if (picture.isNull())
        return {};
    constexpr qreal kMount = 20;
    // A table narrower than the smallest editor counts as that wide, which also covers a width of
    // 0 when there is no table yet. With a table 420 wide and a row 100 high the limit is 2 * 420
    // - 50 = 790 by 200; with width 0 it is 2 * 320 - 50 = 590 by 200.
    const QSizeF maximum(
        2.0 * std::max(tableWidth, RZNoteEditorViewController::kMinimumViewSize.width()) - 50, 2.0 * rowHeight);
    return rz::imageWithSize(picture, QSizeF(picture.size()), QColor::fromRgbF(0.98, 0.98, 0.98), Qt::transparent,
        Qt::transparent, kMount, maximum);
}

} // namespace

// Gives one section per facet, in the note's order, then one last section with the flag and
// schedule rows. A note without facets therefore still gets one section, while no note, or a
// reload in its first half, gives an empty list.
QList<RZNoteEditorSectionContent> RZNoteEditorViewController::tableSections() const
{
    QList<RZNoteEditorSectionContent> sections;
    RZNote *note = m_editing ? m_editing->note() : nullptr;
    if (!note || m_reloadingTable)
        return sections;
    const bool editing = m_editing->isEditing();
    const bool pad = ui::Device::userInterfaceIdiom() == ui::Device::Idiom::Pad;
    const QList<RZNoteFacet *> facets = note->noteFacets();
    const qsizetype count = facets.size();
    const QColor tint = QGuiApplication::palette().color(QPalette::Highlight);
    // Asked once for the whole table, since the answer depends on the storyboard and not on the
    // facet.
    const bool settingsAvailable = ui::Storyboard::named(RZBrowseStoryboardNames::NoteEditing)
                                       .hasViewControllerWithIdentifier(RZEditorStoryboardNames::FacetSettings);
    for (qsizetype section = 0; section < count; ++section) {
        RZNoteFacet *facet = facets.at(section);
        const RZNoteEditorRows::FacetState state = stateOf(facet);
        RZNoteEditorSectionContent content;
        for (int row = 0; row < RZNoteEditorRows::numberOfRows(int(section), count, editing); ++row) {
            RZNoteEditorCellContent cell;
            // In a facet's section the row number is the Kind's own value, and pathOfRow relies on
            // the same match. Reordering the kinds moves the rows and changes what each path
            // means.
            cell.kind = Kind(row);
            cell.height = RZNoteEditorRows::height(cell.kind, state, pad);
            cell.selectable = RZNoteEditorRows::canSelect(cell.kind, state, editing);
            if (editing) {
                cell.editingStyle = RZNoteEditorRows::editingStyle(cell.kind, state, count);
                // Without a media helper there is nothing to insert from, so the insert control is
                // dropped. Removing still works, as commitEditingStyle does that on the facet
                // itself.
                if (cell.editingStyle == EditingStyle::Insert && !m_media)
                    cell.editingStyle = EditingStyle::None;
                cell.indented = RZNoteEditorRows::indentsWhileEditing(cell.kind);
            }
            switch (cell.kind) {
            case Kind::Role:
                // A facet with no role is shown under a general name; the facet's role itself
                // stays empty.
                cell.text = facet->role().isEmpty() ? RZLocalizedString("Facet") : facet->role();
                cell.promptSelected = facet->canBePrompt();
                cell.promptEnabled = RZNoteEditorRows::roleRowIsInteractive(editing);
                cell.settingsAvailable = settingsAvailable;
                break;
            case Kind::Text:
                cell.text = facet->plainString();
                cell.showsPlaceholder = cell.text.isEmpty();
                cell.placeholder = RZLocalizedString("No Text");
                break;
            case Kind::Image:
                if (state.hasVisualMedia)
                    cell.picture = pictureOf(facet, cell.height, m_table ? m_table->viewport()->width() : 0);
                cell.showsPlaceholder = !state.hasVisualMedia;
                cell.placeholder = RZLocalizedString("No Image");
                cell.showsVideoBadge = state.hasVideo;
                break;
            case Kind::Audio:
                cell.text = state.hasAudio ? RZLocalizedString("Play Audio") : RZLocalizedString("No Audio");
                if (state.hasAudio)
                    cell.textColor = tint;
                break;
            case Kind::Controls:
                cell.moveUpEnabled = RZNoteEditorRows::canMove(section, true, count);
                cell.moveDownEnabled = RZNoteEditorRows::canMove(section, false, count);
                break;
            default:
                break;
            }
            content.rows.append(cell);
        }
        sections.append(content);
    }
    RZNoteEditorSectionContent settings;
    // The index passed is one past the last facet, which is this section's own: with 3 facets in
    // sections 0 to 2, it is section 3.
    settings.header = RZNoteEditorRows::titleForHeader(int(count), count);
    for (const Kind kind : { Kind::Flagged, Kind::Schedule }) {
        RZNoteEditorCellContent cell;
        cell.kind = kind;
        // These rows belong to the note and not to a facet, so height and selection are worked out
        // from an empty facet state.
        cell.height = RZNoteEditorRows::height(kind, {}, pad);
        cell.selectable = RZNoteEditorRows::canSelect(kind, {}, editing);
        cell.flagged = note->isFlagged();
        settings.rows.append(cell);
    }
    sections.append(settings);
    return sections;
}

// Rebuilds all rows from the note. Without animation this is done, and the completion run, before
// the call returns. With animation the rows come back after 0.3 seconds, and the table is enabled
// and the completion run 0.2 seconds later, half a second in all. Before the view is loaded
// nothing happens and the completion isn't called.
void RZNoteEditorViewController::reloadTableView(bool animated, std::function<void()> completion)
{
    if (!isViewLoaded())
        return;
    if (!animated) {
        m_table->setSections(tableSections());
        updateView(false);
        rz::callBlock(completion);
        return;
    }
    // The table shows nothing between the two halves, so that no row reads facets that change.
    // The focus comes back to its place afterwards; meanwhile it stays in the editor.
    const std::optional<RZNoteEditorTableView::FocusPlace> place = m_table->focusPlace();
    if (place)
        view()->window()->focusWidget()->clearFocus();
    // Set before the table is emptied, so that tableSections, selectRow, addFacet and focusContent
    // all hold back until the rows return.
    m_reloadingTable = true;
    m_table->setEnabled(false);
    m_table->setFooter(nullptr);
    m_table->setSections({});
    m_delays.after(kReloadFirstHalf, [this, place, completion = std::move(completion)] {
        // Has to be cleared before the next line, because tableSections returns an empty list
        // while it is set.
        m_reloadingTable = false;
        m_table->setSections(tableSections());
        updateView(false);
        m_delays.after(kReloadSecondHalf, [this, place, completion] {
            m_table->setEnabled(true);
            // The focus is moved only if nothing in the window has taken it during the pause. It
            // goes back to the remembered place, or to the first facet's text if the table had
            // none.
            if (!ui::hasFocusWithin(view()->window())) {
                if (place)
                    m_table->restoreFocus(*place);
                else
                    focusContent();
            }
            rz::callBlock(completion);
        });
    });
}

// Right for facet sections only, where the row number equals the Kind's value. The last section
// numbers its two rows from 0 by their place in the list.
ns::IndexPath RZNoteEditorViewController::pathOfRow(int section, Kind kind) const
{
    return ns::IndexPath::indexPathForRow(int(kind), section);
}

void RZNoteEditorViewController::focusNewNote()
{
    if (m_editing && m_editing->isAddingNewNote() && m_editing->isEditing())
        focusContent();
}

void RZNoteEditorViewController::focusContent()
{
    // The table has no cells at this point of a reload; the reload's second half sets the focus
    // itself.
    if (m_reloadingTable)
        return;
    if (RZNoteEditorCell *text = m_table->cell(pathOfRow(0, Kind::Text)))
        text->setFocus(Qt::OtherFocusReason);
    else
        ui::focusStart(view());
}

// Handles a chosen row. The checks are made again here with the note's present state, so a path
// that no longer matches a row, or a row that can't be selected in the present mode, does nothing.
void RZNoteEditorViewController::selectRow(const ns::IndexPath &indexPath)
{
    if (!m_editing || !m_editing->note() || m_reloadingTable)
        return;
    const bool editing = m_editing->isEditing();
    const qsizetype count = m_editing->numberOfFacets();
    const std::optional<Kind> kind = RZNoteEditorRows::kind(indexPath, count, editing);
    if (!kind)
        return;
    // The section after the facets has no facet of its own, so its rows are judged by an empty
    // state, just as tableSections does.
    RZNoteFacet *facet = m_editing->facetAt(indexPath.section());
    const RZNoteEditorRows::FacetState state = facet ? stateOf(facet) : RZNoteEditorRows::FacetState {};
    if (!RZNoteEditorRows::canSelect(*kind, state, editing))
        return;
    switch (*kind) {
    case Kind::Role: {
        m_editingFacet = facet;
        m_editingIndexPath = indexPath;
        auto *roles = qobject_cast<RZFacetRolesViewController *>(
            ui::Storyboard::named(RZBrowseStoryboardNames::NoteEditing)
                .instantiateViewControllerWithIdentifier(RZEditorStoryboardNames::FacetRoles));
        if (!roles)
            return;
        roles->setManagedObjectContext(facet->ns::ManagedObject::managedObjectContext());
        roles->setSelectedRole(facet->role());
        roles->setNoteFacet(facet);
        // A changed role comes back through facetRolesViewControllerDidChangeFacetRole, which
        // rebuilds the rows.
        roles->setDelegate(this);
        m_facetRolesViewController = roles;
        RZNoteEditorCell *cell = m_table->cell(indexPath);
        rzeditor::showPanel(roles, this, cell ? rzeditor::popoverAnchor(cell, anchorView()) : QRect(), anchorView());
        return;
    }
    case Kind::Text:
        // The cell goes along as the sender because prepareForSegue reads from it which facet to
        // open.
        performSegueWithIdentifier(kToTextEditorSegue, m_table->cell(indexPath));
        return;
    case Kind::Schedule:
        performSegueWithIdentifier(kToStudyHistorySegue);
        return;
    case Kind::Image:
        if (m_media)
            m_media->selectImageRow(facet, indexPath, editing);
        return;
    case Kind::Audio:
        if (m_media)
            m_media->selectAudioRow(facet);
        return;
    default:
        return;
    }
}

// Opens the text editor on the first text row that is at least partly on screen. A cell scrolled
// out of view has an empty visible region and is passed over.
void RZNoteEditorViewController::showFirstVisibleFacet()
{
    if (!m_editing || !m_editing->isEditing())
        return;
    for (int section = 0; section < m_table->numberOfSections(); ++section) {
        RZNoteEditorCell *cell = m_table->cell(pathOfRow(section, Kind::Text));
        if (cell && !cell->visibleRegion().isEmpty()) {
            performSegueWithIdentifier(kToTextEditorSegue, cell);
            return;
        }
    }
}

void RZNoteEditorViewController::prepareForSegue(const ui::StoryboardSegue &segue, QObject *sender)
{
    if (segue.identifier == kToTextEditorSegue) {
        auto *textEditor = qobject_cast<RZTextEditorViewController *>(segue.destination);
        auto *cell = qobject_cast<RZNoteEditorCell *>(sender);
        if (!textEditor || !m_editing->note())
            return;
        m_textEditorViewController = textEditor;
        // The text editor gets all facets and the index to start on. A segue sent without a cell
        // starts on facet 0.
        textEditor->setFacetIndex(cell ? cell->indexPath().section() : 0);
        textEditor->setNoteFacets(m_editing->note()->noteFacets());
        textEditor->setDelegate(this);
    } else if (segue.identifier == kToStudyHistorySegue) {
        if (auto *history = qobject_cast<RZStudyHistoryViewController *>(segue.destination))
            history->setNote(m_editing->note());
    } else if (segue.identifier == kToNewTemplateSegue) {
        auto *navigation = qobject_cast<ui::NavigationController *>(segue.destination);
        // The destination may be the template screen itself or a navigation controller around it;
        // the cases controller has to reach the screen inside.
        ui::ViewController *top = navigation ? navigation->topViewController() : segue.destination;
        if (auto *receiver = dynamic_cast<RZCasesControllerReceiver *>(top))
            receiver->setCasesController(m_casesController);
        // A destination without a parent is tied to this screen, so that Qt deletes it along with
        // the editor.
        if (segue.destination && !segue.destination->parent())
            segue.destination->setParent(this);
    }
}

void RZNoteEditorViewController::textEditorNewNoteWasRequested(RZTextEditorViewController *textEditor)
{
    ns::Error error;
    // When adding isn't allowed nothing changes, and after a failed save the text editor stays on
    // the same facets with the error shown.
    switch (m_editing->saveAndAddNote(&error)) {
    case RZNoteEditing::SaveAndAdd::NotAllowed:
        return;
    case RZNoteEditing::SaveAndAdd::SaveFailed:
        showSaveError(error);
        return;
    case RZNoteEditing::SaveAndAdd::Added:
        // The table is rebuilt for the new note first, then the open text editor is moved to that
        // note's first facet, so writing goes on without leaving it.
        reloadTableView(false);
        textEditor->setNoteFacets(m_editing->note()->noteFacets());
        textEditor->setFacetIndex(0);
        return;
    case RZNoteEditing::SaveAndAdd::LeftEditing:
        // The facets shown now belong to the saved note, which is read, not edited.
        textEditor->setNoteFacets({});
        textEditor->popToLastViewController();
        return;
    }
}

void RZNoteEditorViewController::addFacet()
{
    if (!m_editing || !m_editing->isEditing() || m_reloadingTable)
        return;
    const qsizetype section = m_editing->addFacet();
    if (section < 0)
        return;
    // The new section exists in the table only after the reload, so scrolling has to come second.
    reloadTableView(false);
    m_table->scrollToSection(int(section));
}

// A refused move leaves the table as it is. After a move the table scrolls to the section where
// the facet now stands, so it stays in view.
void RZNoteEditorViewController::moveFacet(int section, bool up)
{
    if (m_editing && m_editing->isEditing() && m_editing->moveFacet(section, up)) {
        reloadTableView(false);
        m_table->scrollToSection(int(RZNoteEditorRows::movedSection(section, up)));
    }
}

void RZNoteEditorViewController::toggleCanBePrompt(int section)
{
    if (!m_editing || !m_editing->isEditing() || section >= m_editing->numberOfFacets())
        return;
    const bool prompt = m_editing->toggleCanBePrompt(section);
    // Only the button of this row is updated, which spares a full reload. In Qt, setChecked
    // doesn't emit clicked, so the update isn't taken for another click.
    if (RZNoteEditorCell *cell = m_table->cell(pathOfRow(section, Kind::Role))) {
        if (auto *button = cell->findChild<QAbstractButton *>(QStringLiteral("promptButton")))
            button->setChecked(prompt);
    }
}

// Carries out the insert or remove control of a row. Every style other than Insert is treated as a
// removal, and what is removed depends on the row: the whole facet for the role row, its media for
// the image and audio rows, nothing for the others.
void RZNoteEditorViewController::commitEditingStyle(const ns::IndexPath &indexPath, EditingStyle style)
{
    if (!m_editing || !m_editing->isEditing())
        return;
    RZNoteFacet *facet = m_editing->facetAt(indexPath.section());
    const std::optional<Kind> kind = RZNoteEditorRows::kind(indexPath, m_editing->numberOfFacets(), true);
    if (!facet || !kind)
        return;
    m_editingFacet = facet;
    m_editingIndexPath = indexPath;
    if (style == EditingStyle::Insert) {
        if (m_media)
            m_media->insertMedia(facet, indexPath, *kind);
        return;
    }
    switch (*kind) {
    case Kind::Role: {
        const int section = int(indexPath.section());
        // After the button's own click has returned: its row goes with the facet.
        m_delays.after(0, [this, section] {
            if (m_editing->removeFacet(section))
                reloadTableView(false);
        });
        return;
    }
    case Kind::Image:
        // One row stands for both picture and film, so both are removed; with only one gone, the
        // row would go on showing the other.
        facet->removeImage();
        facet->removeVideo();
        break;
    case Kind::Audio:
        facet->removeAudio();
        break;
    default:
        return;
    }
    reloadTableView(false);
}

void RZNoteEditorViewController::showFacetSettings(int section)
{
    RZNoteFacet *facet = m_editing ? m_editing->facetAt(section) : nullptr;
    if (!facet)
        return;
    ui::ViewController *settings = ui::Storyboard::named(RZBrowseStoryboardNames::NoteEditing)
                                       .instantiateViewControllerWithIdentifier(RZEditorStoryboardNames::FacetSettings);
    auto *receiver = dynamic_cast<RZFacetReceiver *>(settings);
    // The screen may not exist in the storyboard, or may be unable to take a facet. It is then
    // deleted here, as it is never handed to a panel; deleting null does nothing.
    if (!settings || !receiver) {
        delete settings;
        return;
    }
    receiver->setFacet(facet);
    RZNoteEditorCell *cell = m_table->cell(pathOfRow(section, Kind::Role));
    QWidget *button = cell ? cell->findChild<QWidget *>(QStringLiteral("facetSettingsButton")) : nullptr;
    // Gives the button's rectangle in the anchor view's coordinates. Qt's mapTo needs the anchor
    // view to be an ancestor of the button. Without a button the rectangle is empty.
    const QRect anchor = button ? QRect(button->mapTo(anchorView(), QPoint()), button->size()) : QRect();
    rzeditor::showPanel(settings, this, anchor, anchorView());
}

void RZNoteEditorViewController::facetRolesViewControllerDidChangeFacetRole(RZFacetRolesViewController *)
{
    reloadTableView(false);
}
