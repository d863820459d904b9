/*
 * Edits a stack's settings by pushing choosers and taking their results when the screen comes
 * back. A row's action performs a segue, prepareForSegue remembers the pushed chooser, and
 * viewWillAppear hands over to readBackChoosers, which writes the choice to the stack. No callback
 * comes from the choosers here, so the remembered pointers are the link between push and return. A
 * returning template chooser also sets a flag, which viewDidAppear turns into a question and, on
 * agreement, a run over the stack's notes under a progress overlay.
 */
#include "browse/screens/RZManualCaseViewController.h"

#include "browse/screens/RZCaseSettingsTables.h"
#include "browse/screens/RZScheduleViewController.h"
#include "browse/screens/RZStackTemplateApplication.h"
#include "model/RZManualCase.h"
#include "model/RZNoteTemplate.h"
#include "platform/foundation/LocalizedString.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/Device.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Presenter.h"
#include "platform/ui/ProgressOverlay.h"
#include "platform/ui/RZRadioListViewController.h"
#include "platform/ui/Storyboard.h"
#include "screenkit/RZTemplateChooser.h"
#include "store/RZLibrary.h"
#include "store/cases/RZCasesController.h"

#include <QPushButton>
#include <QVBoxLayout>

namespace
{

// The list's name travels as the represented object, because display times and due limits share
// one controller class and one member; readBackChoosers uses the name to pick the setter.
RZRadioListViewController *radioList(
    const QString &title, const QStringList &options, qsizetype selected, const QString &list)
{
    auto *radioList = new RZRadioListViewController;
    radioList->setTitle(title);
    radioList->setOptions(options);
    radioList->setSelectedOptionIndex(selected);
    radioList->setRepresentedObject(list);
    return radioList;
}

} // namespace

// The factories read the stack when they run, not when they are registered, so the selected row
// reflects the value at that moment. Without a stack, or with a value that is none of the rows,
// the selected index is -1.
RZManualCaseViewController::RZManualCaseViewController(QObject *parent)
    : RZCaseSettingsViewController(parent)
{
    addSegue(kToTemplatesSegue, SegueKind::Push, [] {
        return ui::Storyboard::named(RZBrowseStoryboardNames::NoteEditing)
            .instantiateViewControllerWithIdentifier(RZBrowseStoryboardNames::TemplateChooser);
    });
    addSegue(kToDisplayTimesSegue, SegueKind::Push, [this] {
        return radioList(RZLocalizedString(QStringLiteral("Display Time")), browse::titles(browse::displayTimes()),
            manualCase() ? browse::indexOfValue(browse::displayTimes(), manualCase()->facetViewTime()) : -1,
            kDisplayTimesList);
    });
    addSegue(kToDueLimitsSegue, SegueKind::Push, [this] {
        QStringList labels;
        for (int limit : browse::dueLimits())
            labels.append(browse::dueLimitLabel(limit));
        return radioList(RZLocalizedString(QStringLiteral("Due Limit")), labels,
            manualCase() ? browse::dueLimits().indexOf(manualCase()->maximumNotesDue()) : -1, kDueLimitsList);
    });
    addSegue(kToScheduleSegue, SegueKind::Push, [] { return new RZScheduleViewController; });
}

// Defined here because the header only forward-declares the types held by the unique_ptr members,
// and destroying those needs the complete types.
RZManualCaseViewController::~RZManualCaseViewController() = default;

// Null when no case is set or when the edited case is of another kind, so callers have to check
// it.
RZManualCase *RZManualCaseViewController::manualCase() const
{
    return dynamic_cast<RZManualCase *>(editedCase());
}

void RZManualCaseViewController::setManualCase(RZManualCase *manualCase)
{
    setCase(manualCase);
}

// A case that is not a manual one becomes null here, which leaves the screen without a stack
// rather than with one of the wrong type.
void RZManualCaseViewController::setEditedCase(RZCase *aCase)
{
    setManualCase(dynamic_cast<RZManualCase *>(aCase));
}

QString RZManualCaseViewController::templateText() const
{
    RZNoteTemplate *noteTemplate = manualCase() ? manualCase()->noteTemplate() : nullptr;
    return noteTemplate ? noteTemplate->title() : QString();
}

QString RZManualCaseViewController::scheduleText() const
{
    return manualCase() ? browse::scheduleName(manualCase()->studyMode()) : QString();
}

// Looks the stored value up in the list the chooser offers, so the row and the chooser use the
// same titles.
QString RZManualCaseViewController::displayTimeText() const
{
    if (!manualCase())
        return {};
    const qsizetype index = browse::indexOfValue(browse::displayTimes(), manualCase()->facetViewTime());
    return index < 0 ? QString() : browse::displayTimes().at(index).title;
}

QString RZManualCaseViewController::dueLimitText() const
{
    if (!manualCase() || !browse::dueLimits().contains(manualCase()->maximumNotesDue()))
        return {};
    return browse::dueLimitLabel(manualCase()->maximumNotesDue());
}

QString RZManualCaseViewController::locationImageName() const
{
    return manualCase() && manualCase()->collection() ? QStringLiteral("Library-LP-CollectionCase-N")
                                                      : QStringLiteral("NoCollection-N");
}

// Does nothing when the storyboard has no template chooser, since the segue's factory would have
// nothing to instantiate.
void RZManualCaseViewController::showTemplates()
{
    if (ui::Storyboard::named(RZBrowseStoryboardNames::NoteEditing)
            .hasViewControllerWithIdentifier(RZBrowseStoryboardNames::TemplateChooser))
        performSegueWithIdentifier(kToTemplatesSegue);
}

void RZManualCaseViewController::showDisplayTimes()
{
    performSegueWithIdentifier(kToDisplayTimesSegue);
}

void RZManualCaseViewController::showDueLimits()
{
    performSegueWithIdentifier(kToDueLimitsSegue);
}

void RZManualCaseViewController::showSchedule()
{
    performSegueWithIdentifier(kToScheduleSegue);
}

// Returns without asking when there is no stack or it has no notes, as there would be nothing to
// lay the template onto.
void RZManualCaseViewController::applyTemplateIfRequested()
{
    RZManualCase *stack = manualCase();
    if (!stack || stack->countOfNotes() == 0)
        return;
    const auto style = ui::Device::userInterfaceIdiom() == ui::Device::Idiom::Pad
        ? ui::AlertController::Style::Alert
        : ui::AlertController::Style::ActionSheet;
    auto alert = ui::AlertController::alertControllerWithTitle(
        RZLocalizedString(QStringLiteral("Apply template to stack notes?")), QString(), style);
    // The alert's action can run after this screen is gone, so it holds a guarded pointer and
    // checks it instead of capturing this.
    QPointer<RZManualCaseViewController> self(this);
    alert->addAction({ RZLocalizedString(QStringLiteral("Apply Template")), ui::AlertAction::Style::Default, [self] {
                          if (self)
                              self->applyTemplate();
                      } });
    alert->addAction({ RZLocalizedString(QStringLiteral("Don't Apply")), ui::AlertAction::Style::Cancel, {} });
    ui::Presenter::shared().presentAlert(alert, view());
}

// Starts the run and keeps both the overlay and the running object in members, since they must
// outlive this call. They are released together after the run reports completion and
// kOverlaySeconds, one second, has passed.
void RZManualCaseViewController::applyTemplate()
{
    RZManualCase *stack = manualCase();
    RZLibrary *stackLibrary = library();
    // Assigning m_templateApplication below destroys the previous object, so a run still in
    // progress has to stop a second one here.
    if (!stack || !stackLibrary || isApplyingTemplate())
        return;
    QWidget *host = navigationController() ? navigationController()->view() : view();
    m_progressOverlay = ui::ProgressOverlay::show(host, RZLocalizedString(QStringLiteral("Applying Template...")));
    m_templateApplication = std::make_unique<RZStackTemplateApplication>(stackLibrary, stack);
    m_templateApplication->start([this] {
        // Releasing the application from the timer rather than directly in its completion callback
        // avoids destroying it while it is still calling out.
        ns::TimerSource::current().afterDelay(this, kOverlaySeconds, [this] {
            m_progressOverlay.reset();
            m_templateApplication.reset();
        });
    });
}

bool RZManualCaseViewController::isApplyingTemplate() const
{
    return m_templateApplication && m_templateApplication->isRunning();
}

// Must run before fillRows, which uses the four buttons stored here without a null check.
void RZManualCaseViewController::addSettingRows(QVBoxLayout *layout)
{
    m_templateButton = addRow(layout, QStringLiteral("templateButton"), RZLocalizedString(QStringLiteral("Template")));
    connect(m_templateButton, &QPushButton::clicked, this, &RZManualCaseViewController::showTemplates);
    m_scheduleButton = addRow(layout, QStringLiteral("scheduleButton"), RZLocalizedString(QStringLiteral("Schedule")));
    connect(m_scheduleButton, &QPushButton::clicked, this, &RZManualCaseViewController::showSchedule);
    m_displayTimeButton
        = addRow(layout, QStringLiteral("displayTimeButton"), RZLocalizedString(QStringLiteral("Display Time")));
    connect(m_displayTimeButton, &QPushButton::clicked, this, &RZManualCaseViewController::showDisplayTimes);
    m_dueLimitButton = addRow(layout, QStringLiteral("dueLimitButton"), RZLocalizedString(QStringLiteral("Due Limit")));
    connect(m_dueLimitButton, &QPushButton::clicked, this, &RZManualCaseViewController::showDueLimits);
}

void RZManualCaseViewController::fillRows()
{
    RZCaseSettingsViewController::fillRows();
    m_templateButton->setText(templateText());
    m_scheduleButton->setText(scheduleText());
    m_displayTimeButton->setText(displayTimeText());
    m_dueLimitButton->setText(dueLimitText());
}

void RZManualCaseViewController::prepareToSave()
{
    if (casesController())
        casesController()->assignCasesToAppropriateStores();
}

// Choosers are read back before the base class runs, so its own handling already sees the new
// values.
void RZManualCaseViewController::viewWillAppear(bool animated)
{
    readBackChoosers();
    RZCaseSettingsViewController::viewWillAppear(animated);
}

void RZManualCaseViewController::viewDidAppear(bool animated)
{
    RZCaseSettingsViewController::viewDidAppear(animated);
    if (m_asksToApplyTemplate) {
        // Cleared before asking, so that a later appearance, for example on return from the
        // schedule, does not ask again.
        m_asksToApplyTemplate = false;
        applyTemplateIfRequested();
    }
}

// Handles at most one chooser per return and then forgets it, so a second call changes nothing.
// The members are guarded pointers: a chooser destroyed before this point reads as none and its
// choice is not stored. A template is saved at once, while the radio list branches just set the
// value on the stack.
void RZManualCaseViewController::readBackChoosers()
{
    RZManualCase *stack = manualCase();
    if (m_templateChooser) {
        if (auto *chooser = dynamic_cast<RZTemplateChooser *>(m_templateChooser.data()); chooser && stack) {
            stack->setNoteTemplate(chooser->selectedTemplate());
            if (RZLibrary *stackLibrary = library())
                stackLibrary->saveAndWait();
        }
        m_templateChooser = nullptr;
        // Set whenever the template chooser comes back, even if the selection is unchanged. The
        // question waits for viewDidAppear, when the screen is showing and can present an alert.
        m_asksToApplyTemplate = true;
    } else if (m_radioList && stack) {
        // A list left without a row chosen, or opened on a value that is none of its rows,
        // holds an index outside its rows: the stored value stays.
        const qsizetype index = m_radioList->selectedOptionIndex();
        // The name decides which list the index refers to. For example, a due limit outside the
        // offered ones opens the list at -1; if no row is chosen, index >= 0 fails and the stack
        // keeps its limit.
        const QString list = m_radioList->representedObject().toString();
        if (list == kDisplayTimesList && index >= 0 && index < browse::displayTimes().size())
            stack->setFacetViewTime(browse::displayTimes().at(index).value);
        else if (list == kDueLimitsList && index >= 0 && index < browse::dueLimits().size())
            stack->setMaximumNotesDue(browse::dueLimits().at(index));
    }
    m_radioList = nullptr;
}

void RZManualCaseViewController::prepareForSegue(const ui::StoryboardSegue &segue, QObject *sender)
{
    RZCaseSettingsViewController::prepareForSegue(segue, sender);
    if (segue.identifier == kToTemplatesSegue) {
        // Remembered whatever its class, so the return is noticed even if the destination is not
        // an RZTemplateChooser; the cast guards just the setup.
        m_templateChooser = segue.destination;
        if (auto *chooser = dynamic_cast<RZTemplateChooser *>(segue.destination)) {
            // The cases controller's library takes precedence, with the screen's own library used
            // when there is no controller.
            chooser->setLibrary(casesController() ? casesController()->library() : library());
            chooser->setSelectedTemplate(manualCase() ? manualCase()->noteTemplate() : nullptr);
        }
    } else if (segue.identifier == kToDisplayTimesSegue || segue.identifier == kToDueLimitsSegue) {
        // One member serves both lists, as one is pushed at a time.
        m_radioList = qobject_cast<RZRadioListViewController *>(segue.destination);
    } else if (segue.identifier == kToScheduleSegue) {
        // The schedule screen is given the stack itself and is not remembered, so readBackChoosers
        // has nothing to do for it.
        if (auto *schedule = qobject_cast<RZScheduleViewController *>(segue.destination))
            schedule->setManualCase(manualCase());
    }
}
