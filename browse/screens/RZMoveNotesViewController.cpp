/*
 * Lists the library's groups and stacks and puts the selected notes into the one chosen. The rows
 * and the selected notes are each read once, on first use, into caches that are emptied when the
 * view loads and when the screen disappears. A tap passes willSelectRow() and didSelectRow() into
 * chooseRow(), which changes the store, starts the icon animation, saves, and leaves a timer to
 * call dismiss(). The widgets in m_layout exist only after loadView(), so code that touches them
 * must run later or check them first.
 */
#include "browse/screens/RZMoveNotesViewController.h"

#include "browse/screens/BrowseScreensLogging.h"
#include "model/RZManualCase.h"
#include "model/RZNote.h"
#include "platform/foundation/LocalizedString.h"
#include "platform/foundation/TimerSource.h"
#include "platform/ui/Fade.h"
#include "platform/ui/NavigationController.h"
#include "screenkit/RZBrowseScreenSupport.h"
#include "store/RZLibrary.h"
#include "store/cases/RZCasesController.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

RZMoveNotesViewController::RZMoveNotesViewController(QObject *parent)
    : ui::ViewController(parent)
{
}

const QList<RZCase *> &RZMoveNotesViewController::cases() const
{
    // The cache is filled on the first call, and the reference returned stays good only until
    // dropCaches() resets it.
    if (!m_cachedCases) {
        QList<RZCase *> rows;
        ns::ManagedObjectContext *context = m_casesController && m_casesController->library()
            ? m_casesController->library()->managedObjectContext()
            : nullptr;
        for (RZCase *aCase : RZCase::allUserCasesInManagedObjectContext(context)) {
            // Cases that can hold others are listed although canSelectItem() may refuse them, so
            // that the stacks appear under their groups. A case that neither holds cases nor owns
            // its notes gets no row.
            if (aCase->canContainDescendentCases() || aCase->ownsContainedNotes())
                rows.append(aCase);
        }
        m_cachedCases = rows;
    }
    return *m_cachedCases;
}

const QList<RZNote *> &RZMoveNotesViewController::notes() const
{
    // The selection is turned into notes once, so the title and the check of each row go by the
    // same notes even if the selection changes while the screen is up.
    if (!m_notes)
        m_notes = m_casesController ? m_casesController->notesAtIndexPaths(m_casesController->selectionIndexPaths())
                                    : QList<RZNote *>();
    return *m_notes;
}

bool RZMoveNotesViewController::canSelectItem(RZCase *aCase) const
{
    if (!aCase || !aCase->ownsContainedNotes())
        return false;
    if (m_copyNotes)
        return true;
    // One note already in the stack is enough to refuse it: with notes from A and B selected, a
    // move refuses both A and B, while a third stack stays open.
    for (RZNote *note : notes()) {
        if (note->manualCase() == aCase)
            return false;
    }
    return true;
}

bool RZMoveNotesViewController::canSelectRow(int row) const
{
    // The range is tested before cases().at(), which must not get an index outside the list; -1 or
    // a row past the end is simply refused.
    return row >= 0 && row < cases().size() && canSelectItem(cases().at(row));
}

QString RZMoveNotesViewController::overlayTitle() const
{
    return notes().size() == 1 ? RZLocalizedString(QStringLiteral("Study Note"))
                               : RZLocalizedString(QStringLiteral("Study Notes"));
}

QString RZMoveNotesViewController::overlayDescription() const
{
    // The source is named after the stacks shown, not those the notes lie in: one note selected
    // while two stacks are shown still gives "Multiple Stacks".
    const QList<RZCase *> leafCases = m_casesController ? m_casesController->leafCases() : QList<RZCase *>();
    QString source;
    if (leafCases.isEmpty())
        source = RZLocalizedString(QStringLiteral("Loose Notes"));
    else if (leafCases.size() == 1)
        source = leafCases.first()->title();
    else
        source = RZLocalizedString(QStringLiteral("Multiple Stacks"));
    const QString format = m_copyNotes ? QStringLiteral("Copy from %@") : QStringLiteral("Move from %@");
    // The text is translated while it still holds %@, since the lookup needs the fixed key; only
    // then does the title go in, as in "Move from A".
    return RZLocalizedString(format).replace(QStringLiteral("%@"), source);
}

void RZMoveNotesViewController::chooseRow(int row)
{
    if (!canSelectRow(row))
        return;
    // The cast is not checked at run time. It relies on canSelectRow() having let through only
    // cases that own their notes, and on those being RZManualCase objects.
    auto *stack = static_cast<RZManualCase *>(cases().at(row));
    const QList<ns::IndexPath> selection = m_casesController->selectionIndexPaths();
    // A move needs an index to insert at, and the stack's present count is the place after its
    // last note.
    if (m_copyNotes)
        m_casesController->copyNotesFromIndexPaths(selection, stack);
    else if (ns::Error error;
             !m_casesController->moveNotesFromIndexPaths(selection, stack, stack->countOfNotes(), &error))
        qCWarning(lcBrowseScreens) << "Notes could not be moved:" << error.localizedDescription();
    beginIconAnimation();
    m_casesController->library()->saveAndWait();
    // The wait of 1.2 s outlasts the animation, whose fade starts at 0.7 s and takes 0.4 s, so
    // ends at 1.1 s.
    ns::TimerSource::current().afterDelay(this, kDismissDelay, [this] { dismiss(); });
    if (m_layout.tableView)
        m_layout.tableView->deselectRow(ns::IndexPath { 0, row });
}

QPointF RZMoveNotesViewController::dropPosition(const QPointF &start, const QPointF &target, double progress)
{
    // The control point lies a quarter of the way across at height 0. From (100, 40) to (300, 400)
    // it is (150, 0), which pulls the curve upwards without lying on it.
    const QPointF control(start.x() + 0.25 * (target.x() - start.x()), 0);
    const double rest = 1 - progress;
    return rest * rest * start + 2 * rest * progress * control + progress * progress * target;
}

void RZMoveNotesViewController::beginIconAnimation()
{
    // Nothing more can be chosen until the screen has gone.
    view()->setEnabled(false);
    // The view is already disabled here, so a second choice is blocked even when there is no icon
    // to animate.
    if (!m_layout.overlayIconImageView || !m_layout.tableView)
        return;
    const QPointF start = m_layout.overlayIconImageView->pos();
    const QRect rowArea = m_layout.tableView->geometry();
    // Icon and table are children of the same root, so their positions can be mixed. The drop ends
    // 25 pixels above the table's top edge, whichever row was chosen.
    const QPointF target(rowArea.center().x(), rowArea.top() - 25);
    auto *drop = new QVariantAnimation(m_layout.overlayIconImageView);
    drop->setDuration(int(kDropSeconds * 1000));
    drop->setStartValue(0.0);
    drop->setEndValue(1.0);
    QPointer<QLabel> icon = m_layout.overlayIconImageView;
    // The label is both the animation's parent and the connection's context, so neither goes on
    // moving it once it has been destroyed.
    connect(drop, &QVariantAnimation::valueChanged, icon, [icon, start, target](const QVariant &value) {
        icon->move(dropPosition(start, target, value.toDouble()).toPoint());
    });
    drop->start(QAbstractAnimation::DeleteWhenStopped);
    ui::fade(icon, 1, 0, kIconFadeSeconds, kIconFadeDelay);
}

void RZMoveNotesViewController::dismiss()
{
    view()->setEnabled(true);
    // The signal goes out before the screen starts to close. cancel() sends none itself, so
    // listeners hear only of a choice that was made.
    Q_EMIT completedNotesMove();
    cancel();
}

void RZMoveNotesViewController::cancel()
{
    // Inside a navigation controller it is that controller that was presented, so it must be the
    // one dismissed.
    ui::ViewController *presented = this;
    if (navigationController())
        presented = navigationController();
    presented->dismissViewController(true);
}

ui::TableView *RZMoveNotesViewController::tableView()
{
    // Called for its effect: the view has to be loaded before m_layout holds a table.
    view();
    return m_layout.tableView;
}

QWidget *RZMoveNotesViewController::loadView()
{
    QWidget *root = m_layout.build(QStringLiteral("moveNotesTable"));
    m_layout.tableView->setDataSource(this);
    m_layout.tableView->setDelegate(this);
    auto *cancelButton = new QPushButton(RZLocalizedString(QStringLiteral("Cancel")), root);
    cancelButton->setObjectName(QStringLiteral("cancelButton"));
    connect(cancelButton, &QPushButton::clicked, this, [this] { cancel(); });
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(cancelButton);
    // The cast holds because MoveScreenLayout::build() gives the root a QVBoxLayout; the button
    // row lands below the table.
    static_cast<QVBoxLayout *>(root->layout())->addLayout(buttons);
    return root;
}

void RZMoveNotesViewController::viewDidLoad()
{
    // Rows or notes asked for before the view was loaded are thrown away here.
    dropCaches();
}

void RZMoveNotesViewController::viewWillAppear(bool animated)
{
    ui::ViewController::viewWillAppear(animated);
    m_layout.overlayTitleLabel->setText(overlayTitle());
    m_layout.overlayDescriptionLabel->setText(overlayDescription());
    m_layout.overlayIconImageView->setPixmap(QPixmap(QStringLiteral(":/Note.png")));
    m_layout.tableView->reloadData();
}

void RZMoveNotesViewController::viewDidDisappear(bool animated)
{
    ui::ViewController::viewDidDisappear(animated);
    dropCaches();
}

void RZMoveNotesViewController::dropCaches()
{
    // Both caches hold plain pointers to model objects, so they are not kept between appearances,
    // during which the library may change.
    m_cachedCases.reset();
    m_notes.reset();
}

int RZMoveNotesViewController::numberOfRows(ui::TableView *table, int section) const
{
    Q_UNUSED(table);
    Q_UNUSED(section);
    return int(cases().size());
}

ui::TableViewCell RZMoveNotesViewController::cellForRow(ui::TableView *table, const ns::IndexPath &indexPath) const
{
    Q_UNUSED(table);
    const int row = int(indexPath.row());
    // value() gives null for a row outside the list, which becomes an empty cell.
    RZCase *aCase = cases().value(row);
    if (!aCase)
        return {};
    return rzbrowse::caseCell(aCase, canSelectRow(row));
}

std::optional<ns::IndexPath> RZMoveNotesViewController::willSelectRow(
    ui::TableView *table, const ns::IndexPath &indexPath)
{
    Q_UNUSED(table);
    // An empty answer refuses the tap before didSelectRow(); chooseRow() repeats the check for
    // callers that come to it directly.
    if (!canSelectRow(int(indexPath.row())))
        return std::nullopt;
    return indexPath;
}

void RZMoveNotesViewController::didSelectRow(ui::TableView *table, const ns::IndexPath &indexPath)
{
    Q_UNUSED(table);
    chooseRow(int(indexPath.row()));
}
