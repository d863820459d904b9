#pragma once

#include "browse/screens/RZCaseSettingsViewController.h"
#include "platform/ui/RZRadioListViewController.h"

#include <memory>

class RZManualCase;
class RZStackTemplateApplication;

namespace ui
{
class ProgressOverlay;
} // namespace ui

// The settings of a stack: beside its title and group, its note template, the time each
// facet is shown, the most notes due at once and its schedule. After the template chooser it
// offers to lay the template onto the stack's notes.
class RZManualCaseViewController : public RZCaseSettingsViewController
{
    Q_OBJECT

public:
    static inline const QString kToTemplatesSegue = QStringLiteral("ToTemplatesSegue");
    static inline const QString kToDisplayTimesSegue = QStringLiteral("ToDisplayTimesSegue");
    static inline const QString kToDueLimitsSegue = QStringLiteral("ToDueLimitsSegue");
    static inline const QString kToScheduleSegue = QStringLiteral("ToScheduleSegue");
    // What a radio list pushed from here stands for (its represented object).
    static inline const QString kDisplayTimesList = QStringLiteral("displayTimes");
    static inline const QString kDueLimitsList = QStringLiteral("dueLimits");
    static constexpr double kOverlaySeconds = 1.0;

    explicit RZManualCaseViewController(QObject *parent = nullptr);
    ~RZManualCaseViewController() override;

    RZManualCase *manualCase() const;
    void setManualCase(RZManualCase *manualCase);
    void setEditedCase(RZCase *aCase) override;

    // What the rows show.
    QString templateText() const;
    QString scheduleText() const;
    // Empty for a value that is none of the list's.
    QString displayTimeText() const;
    QString dueLimitText() const;
    // "Library-LP-CollectionCase-N" with a parent group, "NoCollection-N" without one.
    QString locationImageName() const;

    // Each row's action.
    void showTemplates();
    void showDisplayTimes();
    void showDueLimits();
    void showSchedule();

    // The chooser pushed from here that the screen has not yet read back; null when none.
    RZRadioListViewController *radioListViewController() const { return m_radioList; }
    ui::ViewController *templateViewController() const { return m_templateChooser; }

    // Asks whether to lay the stack's template onto its notes, when it has any.
    void applyTemplateIfRequested();
    void applyTemplate();
    bool isApplyingTemplate() const;

protected:
    void addSettingRows(QVBoxLayout *layout) override;
    void fillRows() override;
    void prepareToSave() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void prepareForSegue(const ui::StoryboardSegue &segue, QObject *sender) override;

private:
    // Stores what the chooser that was pushed from here holds now.
    void readBackChoosers();

    QPointer<QPushButton> m_templateButton;
    QPointer<QPushButton> m_scheduleButton;
    QPointer<QPushButton> m_displayTimeButton;
    QPointer<QPushButton> m_dueLimitButton;
    QPointer<RZRadioListViewController> m_radioList;
    QPointer<ui::ViewController> m_templateChooser;
    // Set from the return of the template chooser until the screen has appeared.
    bool m_asksToApplyTemplate = false;
    std::unique_ptr<RZStackTemplateApplication> m_templateApplication;
    std::unique_ptr<ui::ProgressOverlay> m_progressOverlay;
};
