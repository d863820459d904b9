/*
 * Shows a table of ready-made study sessions and turns a tap on a row into a session. When the
 * screen appears, each row is checked against the library and the answers are kept in m_enabled,
 * which drawing and selecting both read. A tap on an enabled row continues the stored session,
 * pushes the custom settings, or has a new session prepared, whose callback leads either to
 * completion or to a delayed alert. Completion goes to the delegate; the navigation controller at
 * the end takes that role, closes the chooser and lets its opener present the session. The cases
 * controller has to be set before the screen appears, since without it only the custom row is
 * enabled.
 */
#include "study/screens/RZSlideshowChooserViewController.h"

#include "model/RZCase.h"
#include "model/RZSlideshow.h"
#include "model/RZSmartCase.h"
#include "platform/foundation/LocalizedString.h"
#include "platform/foundation/TimerSource.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/Device.h"
#include "platform/ui/Presenter.h"
#include "platform/ui/RZChooserDismissal.h"
#include "platform/ui/Storyboard.h"
#include "store/RZLibrary.h"
#include "store/cases/RZCasesController.h"
#include "study/RZSlideController.h"
#include "study/screens/RZSlideshowCustomSettingsViewController.h"
#include "study/screens/RZStudySessionPreparation.h"
#include "study/screens/RZStudySessionPresenter.h"
#include "study/screens/RZStudyStoryboardNames.h"

#include <QApplication>
#include <QPalette>
#include <QScrollBar>
#include <QShortcut>
#include <numeric>

namespace
{

// Rows per section: continue; the due notes; the chosen cases; the quizzes; custom.
constexpr int kRowsInSection[] = { 1, 2, 4, 2, 1 };
// The titles, the headers and the table of kinds below follow the same order and have to change
// together with the row counts. The custom section, 4, is the last of the five.
constexpr int kNumberOfSections = int(std::size(kRowsInSection));

// The place of this row is fixed here and again in the tables of kinds and titles. Should it move
// in one, its enabling, its height on the phone and the session it starts would no longer agree.
bool isSelectedNotesRow(const ns::IndexPath &indexPath)
{
    return indexPath.section() == 2 && indexPath.row() == 1;
}

} // namespace

RZSlideshowChooserViewController::RZSlideshowChooserViewController(QObject *parent)
    : ui::ViewController(parent)
{
    setTitle(RZLocalizedString(QStringLiteral("Study")));
    // Room for every row, and the size of the custom settings it pushes.
    setPreferredContentSize(kContentSize);
}

// The table is not refreshed here: rows keep their old state until the screen appears again.
void RZSlideshowChooserViewController::setCasesController(const std::shared_ptr<RZCasesController> &casesController)
{
    m_casesController = casesController;
}

// The empty first list stands for the continue section; the custom section has no list and ends up
// empty as well. For example, section 3 row 1 gives the quiz with shared choices, while section 2
// row 4 gives nothing, as that section ends at row 3.
std::optional<int> RZSlideshowChooserViewController::kindAtIndexPath(const ns::IndexPath &indexPath)
{
    static const QList<QList<int>> kinds {
        {},
        { RZStandardSlideshowKindAllDueNotes, RZStandardSlideshowKindDueInSelectedCases },
        { RZStandardSlideshowKindSelectedCases, RZStandardSlideshowKindSelectedNotes,
            RZStandardSlideshowKindSelectedCasesWithSecondPrompt,
            RZStandardSlideshowKindWronglyAnsweredInSelectedCases },
        { RZStandardSlideshowKindMultipleChoice, RZStandardSlideshowKindMultipleChoiceSharedChoices },
    };
    // Asking for a section outside the list gives an empty one, so the row check below covers bad
    // sections too.
    const QList<int> sectionKinds = kinds.value(indexPath.section());
    if (indexPath.row() < 0 || indexPath.row() >= sectionKinds.size())
        return std::nullopt;
    return sectionKinds.at(indexPath.row());
}

// The stored session of the library in use, or null as long as no cases controller with a library
// is set.
RZSlideshow *RZSlideshowChooserViewController::slideshow() const
{
    if (!m_casesController || !m_casesController->library())
        return nullptr;
    return RZSlideshow::sharedSlideshowInManagedObjectContext(m_casesController->library()->managedObjectContext());
}

// Works from the library at the moment of the call and not from m_enabled. The order of the checks
// matters: the custom row needs no library, everything after the second check does, and the last
// line takes whatever rows remain.
bool RZSlideshowChooserViewController::rowIsEnabledAtIndexPath(const ns::IndexPath &indexPath)
{
    if (indexPath.section() == kCustomSection)
        return true;
    if (!m_casesController || !m_casesController->library())
        return false;
    ns::ManagedObjectContext *context = m_casesController->library()->managedObjectContext();
    const QList<RZCase *> &roots = m_casesController->rootCases();
    // Adds up one of the counts over the root cases; the member pointer lets two different counts
    // share the loop. With no root cases the sum is 0 and the row is disabled. The callers only
    // compare the sum with 0, so a note counted under two roots does no harm.
    const auto sumOver = [&roots](qint64 (RZCase::*count)()) {
        return std::accumulate(roots.cbegin(), roots.cend(), qint64(0),
            [count](qint64 sum, RZCase *aCase) { return sum + (aCase->*count)(); });
    };
    if (indexPath.section() == kContinueSection) {
        const RZSlideshow *session = slideshow();
        // Reads the state as last worked out. viewWillAppear updates it first, and another caller
        // would have to do the same to get a current answer.
        return session && session->completionState() != RZSlideshowCompletionStateComplete;
    }
    // This row looks at the due notes of the whole library, whereas the next one counts only those
    // in the root cases.
    if (indexPath == ns::IndexPath { 1, 0 }) {
        RZSmartCase *due = RZSmartCase::dueForStudyCaseInManagedObjectContext(context);
        return due && due->countOfNotes() != 0;
    }
    if (indexPath == ns::IndexPath { 1, 1 })
        return sumOver(&RZCase::countOfNotesDueForStudy) != 0;
    if (isSelectedNotesRow(indexPath))
        return !m_casesController->selectionIndexPaths().isEmpty();
    // The quiz rows end here too and need only some note to be enabled. Whether the notes are fit
    // for a quiz shows when the session is built, so an enabled quiz row can still end in the
    // alert.
    return sumOver(&RZCase::countOfNotes) != 0;
}

QList<RZCase *> RZSlideshowChooserViewController::casesForSession() const
{
    QList<RZCase *> cases;
    if (m_casesController) {
        for (RZCase *root : m_casesController->rootCases())
            cases.append(RZCase::allCasesDescendentFromCase(root));
    }
    return cases;
}

// Only reports that a session is ready. Closing the chooser and presenting the session are left to
// the delegate, and without one nothing happens.
void RZSlideshowChooserViewController::completeSetup()
{
    if (m_delegate)
        m_delegate->slideshowChooserViewControllerDidCompleteSetup(this);
}

void RZSlideshowChooserViewController::cancel()
{
    // Inside a navigation stack it is the stack that has to close, not just this screen. The cast
    // gives both branches one type, without which the expression would not compile.
    ui::dismissChooser(navigationController() ? static_cast<ui::ViewController *>(navigationController()) : this);
}

void RZSlideshowChooserViewController::tapRow(const ns::IndexPath &indexPath)
{
    tableView()->tapRow(indexPath);
}

ui::TableView *RZSlideshowChooserViewController::tableView()
{
    // Asking for the view first has it loaded, and loading is what sets m_tableView.
    view();
    return m_tableView;
}

QWidget *RZSlideshowChooserViewController::loadView()
{
    auto *table = new ui::TableView;
    table->setObjectName(QStringLiteral("slideshowChooserTable"));
    table->setAccessibleName(title());
    table->setRowHeight(kRowHeight);
    table->setDataSource(this);
    table->setDelegate(this);
    // The rows differ in height (section titles, a row of no height on the phone): scrolled
    // item by item, the view moved the pixels on screen by the wrong distance, so the rows
    // shown were not the ones a click reached. By the pixel the distance is exact, and the
    // whole list is painted anew at every step besides.
    table->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    connect(table->verticalScrollBar(), &QScrollBar::valueChanged, table->viewport(),
        [viewport = table->viewport()] { viewport->update(); });
    // Its size asked for is that of all its rows, which the window it opens in is made to hold;
    // the rows are never wider than the list.
    table->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
    table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), table);
    // Escape works only while the focus is in the table or a child of it, so it does not close the
    // chooser from a settings screen pushed on top.
    escape->setContext(Qt::WidgetWithChildrenShortcut);
    connect(escape, &QShortcut::activated, this, [this] { cancel(); });
    // A guarded pointer that does not own the table; it turns null if the table is destroyed.
    m_tableView = table;
    return table;
}

QSize RZSlideshowChooserViewController::contentSizeForPresentation() const
{
    // A list only a little taller than its window has a scroll thumb that fills nearly all of
    // its track; the bit of track left over then reads as the thumb, at the bottom while the
    // list shows its top and at the top once it has scrolled down. The pad's list, with the
    // row for selected notes, is such a list in the window the phone's list fits.
    ui::NavigationController *navigation = navigationController();
    QWidget *window = navigation ? navigation->view() : m_tableView.data();
    const int height = window ? window->sizeHint().height() : 0;
    // Only the height can grow; the width stays at 320. A hint of 680 gives 320 x 680, one of 500
    // leaves 320 x 600, and so does a view that is not there yet. The ten rows alone take 10 * 50
    // = 500, before any section titles.
    return preferredContentSize().expandedTo(QSize(0, height));
}

void RZSlideshowChooserViewController::viewDidLoad()
{
    // Other devices get no Cancel button; there the Escape key set up with the table still
    // cancels.
    if (ui::Device::userInterfaceIdiom() != ui::Device::Idiom::Phone)
        return;
    auto *cancelItem = new QAction(RZLocalizedString(QStringLiteral("Cancel")), this);
    cancelItem->setObjectName(QStringLiteral("cancelButton"));
    connect(cancelItem, &QAction::triggered, this, [this] { cancel(); });
    navigationItem().setLeftBarButtonItem(cancelItem);
}

// The order counts: the session's state is brought up to date before the continue row reads it,
// and m_enabled is rebuilt in full before the reload, because cellForRow draws from it.
void RZSlideshowChooserViewController::viewWillAppear(bool animated)
{
    Q_UNUSED(animated);
    if (RZSlideshow *session = slideshow())
        session->updateCompletionState();
    m_enabled.clear();
    for (int section = 0; section < kNumberOfSections; ++section) {
        QList<bool> rows;
        for (int row = 0; row < kRowsInSection[section]; ++row)
            rows.append(rowIsEnabledAtIndexPath(ns::IndexPath { section, row }));
        m_enabled.append(rows);
    }
    m_tableView->reloadData();
}

int RZSlideshowChooserViewController::numberOfSections(ui::TableView *table) const
{
    Q_UNUSED(table);
    return kNumberOfSections;
}

// A section outside the table has no rows, which also keeps the index inside the array.
int RZSlideshowChooserViewController::numberOfRows(ui::TableView *table, int section) const
{
    Q_UNUSED(table);
    return section >= 0 && section < kNumberOfSections ? kRowsInSection[section] : 0;
}

ui::TableViewCell RZSlideshowChooserViewController::cellForRow(
    ui::TableView *table, const ns::IndexPath &indexPath) const
{
    Q_UNUSED(table);
    static const QList<QStringList> titles {
        { QStringLiteral("Continue Study Session") },
        { QStringLiteral("All Due Notes"), QStringLiteral("Due Notes in Chosen Stacks") },
        { QStringLiteral("All Notes in Chosen Stacks"), QStringLiteral("Selected Notes"),
            QStringLiteral("Chosen Stacks with Second Prompt"),
            QStringLiteral("Incorrect Last Time in Chosen Stacks") },
        { QStringLiteral("Multiple Choice Quiz"), QStringLiteral("Quiz with Shared Choices") },
        { QStringLiteral("Custom Study Session") },
    };
    ui::TableViewCell cell;
    cell.reuseIdentifier = QStringLiteral("ChooserCell");
    cell.text = RZLocalizedString(titles.value(indexPath.section()).value(indexPath.row()));
    // A row not yet worked out is drawn as enabled, but willSelectRow takes the same gap as
    // disabled, so it cannot be chosen before the screen has appeared.
    const bool enabled = m_enabled.value(indexPath.section()).value(indexPath.row(), true);
    cell.selectable = enabled;
    cell.textColor = enabled ? QApplication::palette().color(QPalette::Text) : QColor(Qt::lightGray);
    if (indexPath.section() == kCustomSection)
        cell.accessory = ui::TableViewCell::Accessory::DisclosureIndicator;
    return cell;
}

QString RZSlideshowChooserViewController::titleForHeader(ui::TableView *table, int section) const
{
    Q_UNUSED(table);
    static const QStringList headers { QString(), QStringLiteral("Due Notes"), QStringLiteral("Chosen Stacks"),
        QStringLiteral("Multiple Choice"), QStringLiteral("Settings") };
    const QString header = headers.value(section);
    // The first section has no title, and its empty string is returned without being looked up.
    return header.isEmpty() ? header : RZLocalizedString(header);
}

// Returning nothing refuses the selection, which is how a greyed row is kept from starting a
// session.
std::optional<ns::IndexPath> RZSlideshowChooserViewController::willSelectRow(
    ui::TableView *table, const ns::IndexPath &indexPath)
{
    Q_UNUSED(table);
    if (!m_enabled.value(indexPath.section()).value(indexPath.row(), false))
        return std::nullopt;
    return indexPath;
}

void RZSlideshowChooserViewController::didSelectRow(ui::TableView *table, const ns::IndexPath &indexPath)
{
    // The chooser may stay open, under an alert or the pushed settings, so the row must not remain
    // highlighted.
    table->deselectRow(indexPath);
    if (indexPath.section() == kContinueSection)
        completeSetup();
    else if (indexPath.section() == kCustomSection)
        pushCustomSettings();
    else
        beginSession(kindAtIndexPath(indexPath));
}

// On the phone the row for selected notes is hidden by having no height. It still counts as a row,
// so the rows after it keep their index paths and the tables of titles and kinds hold on every
// device.
int RZSlideshowChooserViewController::heightForRow(ui::TableView *table, const ns::IndexPath &indexPath)
{
    Q_UNUSED(table);
    if (isSelectedNotesRow(indexPath) && ui::Device::userInterfaceIdiom() == ui::Device::Idiom::Phone)
        return 0;
    return kRowHeight;
}

void RZSlideshowChooserViewController::pushCustomSettings()
{
    // The cast gives null if the storyboard yields no such screen, and the tap then has no effect.
    auto *settings = qobject_cast<RZSlideshowCustomSettingsViewController *>(
        ui::Storyboard::named(RZStudyStoryboardNames::CustomSlideshow).instantiateInitialViewController());
    if (!settings)
        return;
    // The settings get the chooser and the cases before they are pushed, so both are in place when
    // their screen appears.
    settings->setChooserViewController(this);
    settings->setCasesController(m_casesController);
    if (ui::NavigationController *navigation = navigationController())
        navigation->pushViewController(settings, true);
    else
        delete settings;
}

void RZSlideshowChooserViewController::beginSession(const std::optional<int> &kind)
{
    RZStudySessionPresenter *screen = RZStudySessionPresenter::shared();
    // With no kind, no cases or no session screen there is nothing to build, and the user gets the
    // general message for an empty session.
    if (!kind || !m_casesController || !screen) {
        showEmptySessionAlert();
        return;
    }
    QWidget *host = navigationController() ? navigationController()->view() : view();
    const bool selectedNotes = *kind == RZStandardSlideshowKindSelectedNotes;
    // Just one of the two lists is filled: the notes for the row of selected notes, the cases for
    // every other kind. That includes the one for all due notes, which is handed the chosen cases
    // as well.
    const QList<RZCase *> cases = selectedNotes ? QList<RZCase *> {} : casesForSession();
    const QList<RZNote *> notes = selectedNotes ? m_casesController->selectedNotes() : QList<RZNote *> {};
    // The screen is given its library before it is handed over for preparation.
    screen->setLibrary(m_casesController->library());
    // The chooser may be gone by the time the session is built. The callback therefore holds a
    // guarded pointer and does nothing once it is null.
    const QPointer<RZSlideshowChooserViewController> chooser(this);
    const Quiz quiz = quizOfKind(*kind);
    RZPrepareStudySession(host, screen, *kind, cases, notes, [chooser, quiz](bool hasSlides) {
        if (!chooser)
            return;
        if (hasSlides)
            chooser->completeSetup();
        else
            chooser->showEmptySessionAlert(quiz);
    });
}

// Picks the message for an empty session. Any kind that is not one of the two quizzes gets the
// general one.
RZSlideshowChooserViewController::Quiz RZSlideshowChooserViewController::quizOfKind(int kind)
{
    switch (kind) {
    case RZStandardSlideshowKindMultipleChoice:
        return Quiz::Standard;
    case RZStandardSlideshowKindMultipleChoiceSharedChoices:
        return Quiz::SharedChoices;
    default:
        return Quiz::None;
    }
}

std::shared_ptr<ui::AlertController> RZSlideshowChooserViewController::emptySessionAlert(Quiz quiz)
{
    // A quiz leaves out every note that cannot offer a right and a wrong choice, which the
    // plain message would not let anyone guess.
    QString message;
    switch (quiz) {
    case Quiz::None:
        message = RZLocalizedString(QStringLiteral(
            "The settings you have chosen produce an empty session. Change the settings and try again."));
        break;
    case Quiz::Standard:
        message = RZLocalizedString(
            QStringLiteral("A multiple choice quiz needs notes with a filled answer side and at least one side marked "
                           "as a false answer, to offer as a wrong choice. None of the chosen notes has both. Mark "
                           "false answers on the notes, or choose Quiz with Shared Choices."));
        break;
    case Quiz::SharedChoices:
        message = RZLocalizedString(
            QStringLiteral("A quiz with shared choices needs at least two notes with a filled answer side, whose "
                           "answers differ, so that the answers of the other notes serve as wrong choices. The "
                           "chosen notes are too few for that. Choose more stacks or add notes."));
        break;
    }
    auto alert = ui::AlertController::alertControllerWithTitle(
        RZLocalizedString(QStringLiteral("No Notes in Study Session")), message);
    alert->addAction({ RZLocalizedString(QStringLiteral("OK")), ui::AlertAction::Style::Cancel, {} });
    return alert;
}

// The alert is made, and the view to show it over is asked for, only once the delay has passed.
void RZSlideshowChooserViewController::showEmptySessionAlert(Quiz quiz)
{
    ns::TimerSource::current().afterDelay(this, kEmptySessionAlertDelay,
        [this, quiz] { ui::Presenter::shared().presentAlert(emptySessionAlert(quiz), view()); });
}

// Makes the chooser the root of the stack and itself the chooser's delegate. The chooser must not
// be null, as it is used at once.
RZSlideshowChooserNavigationController::RZSlideshowChooserNavigationController(
    RZSlideshowChooserViewController *chooser)
    : ui::NavigationController(chooser)
    , m_chooser(chooser)
{
    chooser->setDelegate(this);
}

void RZSlideshowChooserNavigationController::slideshowChooserViewControllerDidCompleteSetup(
    RZSlideshowChooserViewController *chooser)
{
    // Read before the chooser is dismissed, because the link to the opener belongs to the
    // presentation that ends there.
    ui::ViewController *opener = presentingViewController();
    RZStudySessionPresenter *screen = RZStudySessionPresenter::shared();
    // The continue row comes here without passing through beginSession, so the screen may not have
    // been given this library yet.
    if (screen && chooser->casesController())
        screen->setLibrary(chooser->casesController()->library());
    ui::dismissChooser(this);
    // The session is presented from the opener, since the chooser is on its way out. If either the
    // screen or the opener is missing, the chooser just closes.
    if (screen && opener)
        screen->presentModallyFromController(opener);
}
