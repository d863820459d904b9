/*
 * Builds the single pages of the first-launch flow and keeps the answers given on them. The base
 * class lays out title and text in loadView() and lets a subclass put its own widgets below them
 * through addContent(); viewDidLoad() then sets the starting state, so it counts on the widgets
 * made there. Pages with a switch learn of a change from the checkbox's toggled signal, and hold
 * the answer until the flow asks for it. Nothing is imported or synced here, and the finish page
 * just runs the function it was given.
 */
#include "app/RZFirstLaunchPages.h"

#include "app/RZOpenedURLRouter.h"
#include "platform/foundation/LocalizedString.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

RZFirstLaunchPageViewController::RZFirstLaunchPageViewController(
    const QString &identifier, const QString &title, const QString &text)
    : m_identifier(identifier)
    , m_title(title)
    , m_text(text)
{
    setObjectName(identifier);
    setTitle(title);
}

// Makes the labels, so titleLabel() and descriptionLabel() are null until this has run.
// addContent() is called between the two stretches, which keeps text and added widgets together as
// one block in the vertical middle of the page.
QWidget *RZFirstLaunchPageViewController::loadView()
{
    auto *page = new QWidget;
    page->setObjectName(m_identifier + QStringLiteral("Page"));
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(16);
    m_titleLabel = new QLabel(m_title);
    m_titleLabel->setObjectName(QStringLiteral("titleLabel"));
    m_titleLabel->setAlignment(Qt::AlignCenter);
    QFont titleFont = m_titleLabel->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.6);
    titleFont.setBold(true);
    m_titleLabel->setFont(titleFont);
    m_descriptionLabel = new QLabel(m_text);
    m_descriptionLabel->setObjectName(QStringLiteral("descriptionLabel"));
    m_descriptionLabel->setWordWrap(true);
    m_descriptionLabel->setAlignment(Qt::AlignCenter);
    layout->addStretch();
    layout->addWidget(m_titleLabel);
    layout->addWidget(m_descriptionLabel);
    addContent(layout);
    layout->addStretch();
    return page;
}

// The text stands in a label of its own beside the box, left empty here for the page to fill
// through switchLabel(). The page remembers one such label, so a second call would make
// switchLabel() answer with the newer one.
QCheckBox *RZFirstLaunchPageViewController::addSwitch(
    QVBoxLayout *layout, const QString &objectName, std::function<void(bool on)> changed)
{
    auto *row = new QHBoxLayout;
    auto *toggle = new QCheckBox;
    toggle->setObjectName(objectName);
    m_switchLabel = new QLabel;
    m_switchLabel->setObjectName(QStringLiteral("switchLabel"));
    toggle->setAccessibleName(objectName);
    row->addStretch();
    row->addWidget(toggle);
    row->addWidget(m_switchLabel);
    row->addStretch();
    layout->addLayout(row);
    // With the page as context object, Qt drops the connection when the page is destroyed, so
    // `changed` may capture the page.
    QObject::connect(toggle, &QCheckBox::toggled, this, std::move(changed));
    return toggle;
}

RZFirstLaunchMigrationViewController::RZFirstLaunchMigrationViewController()
    : RZFirstLaunchPageViewController(QStringLiteral("Korvantine"), RZLocalizedString("Korvantine Migration"), {})
{
}

// Until the view is loaded there is no switch, and the answer is no. The flag is tested as well
// because updateViews() only disables the box: it can still be ticked when no migration is
// possible.
bool RZFirstLaunchMigrationViewController::migateDataFromKorvantine() const
{
    return m_korvantineIsUpToDate && m_migrationSwitch && m_migrationSwitch->isChecked();
}

void RZFirstLaunchMigrationViewController::addContent(QVBoxLayout *layout)
{
    m_migrationSwitch = addSwitch(layout, QStringLiteral("migrationSwitch"), [this](bool) { updateViews(); });
}

void RZFirstLaunchMigrationViewController::viewDidLoad()
{
    // Ticking the new box emits toggled, so updateViews() already runs here, before the flag has
    // been read. The call at the end is needed because setting the flag emits nothing, and the
    // texts depend on it.
    m_migrationSwitch->setChecked(true);
    m_korvantineIsUpToDate = RZOpenedURLRouter::canMigrateLegacyData();
    updateViews();
}

void RZFirstLaunchMigrationViewController::updateViews()
{
    if (m_korvantineIsUpToDate) {
        titleLabel()->setText(RZLocalizedString("Korvantine Migration"));
        descriptionLabel()->setText(RZLocalizedString(
            "Tavlora can import your data from Korvantine.\n\nWould you like to import the Korvantine Library?"));
        m_migrationSwitch->setEnabled(true);
        switchLabel()->setText(m_migrationSwitch->isChecked() ? RZLocalizedString("Migrate Library.")
                                                              : RZLocalizedString("Skip migration for now."));
        return;
    }
    titleLabel()->setText(RZLocalizedString("Update Korvantine"));
    descriptionLabel()->setText(
        RZLocalizedString("Tavlora can migrate your Library from Korvantine, but your copy of Korvantine is not fully "
                          "up-to-date.\n\nUpdate Korvantine, or skip this step and migrate later."));
    m_migrationSwitch->setEnabled(false);
    switchLabel()->clear();
}

RZFirstLaunchSamplesViewController::RZFirstLaunchSamplesViewController()
    : RZFirstLaunchPageViewController(QStringLiteral("Samples"), RZLocalizedString("Sample Data"),
        RZLocalizedString("Tavlora can add a few stacks of sample notes to your Library, so that you can "
                          "study right away.\n\nYou can delete them whenever you like."))
{
}

void RZFirstLaunchSamplesViewController::addContent(QVBoxLayout *layout)
{
    m_importSamplesSwitch
        = addSwitch(layout, QStringLiteral("importSamplesSwitch"), [this](bool on) { m_importSamples = on; });
    // One label that says what ticking does: a label that changed with the box would read as
    // the opposite of the box's state.
    switchLabel()->setText(RZLocalizedString("Add Sample Data"));
}

void RZFirstLaunchSamplesViewController::viewDidLoad()
{
    // The box starts unticked, so this is a real change: toggled fires and the handler turns
    // m_importSamples to true. Setting the box is what makes yes the default answer.
    m_importSamplesSwitch->setChecked(true);
}

RZFirstLaunchSyncViewController::RZFirstLaunchSyncViewController(std::function<bool()> hasCloudAccount)
    : RZFirstLaunchPageViewController(QStringLiteral("Sync"), RZLocalizedString("Sync"),
        RZLocalizedString("Tavlora can keep the data on your other machines in sync using Cloud Sync.\n\nWould "
                          "you like to use Cloud Sync with Tavlora?"))
    , m_hasCloudAccount(std::move(hasCloudAccount))
{
}

void RZFirstLaunchSyncViewController::addContent(QVBoxLayout *layout)
{
    m_syncSwitch = addSwitch(layout, QStringLiteral("syncSwitch"), [this](bool on) {
        m_sync = on;
        updateView();
    });
}

void RZFirstLaunchSyncViewController::viewDidLoad()
{
    m_sync = false;
    updateView();
}

// Also runs from the switch's own handler without looping. On a tick the handler stores true in
// m_sync first, so setChecked(true) meets a box that is already ticked and emits no further
// signal.
void RZFirstLaunchSyncViewController::updateView()
{
    m_syncSwitch->setChecked(m_sync);
    // The account may have been set up since the page was made.
    m_syncSwitch->setEnabled(m_hasCloudAccount && m_hasCloudAccount());
    // One positive label: the box says whether it holds, not the label.
    switchLabel()->setText(RZLocalizedString("Sync with Cloud"));
}

RZFirstLaunchFinishViewController::RZFirstLaunchFinishViewController(std::function<void()> getStarted)
    : RZFirstLaunchPageViewController(QStringLiteral("GetStarted"), RZLocalizedString("You're All Set"),
        RZLocalizedString("Your Library is ready. Add notes, group them in stacks, and study them whenever you "
                          "have a few minutes."))
    , m_getStarted(std::move(getStarted))
{
}

// Works before and after the view is loaded: the value is kept for addContent() to apply to a new
// button, and an existing button gets it at once.
void RZFirstLaunchFinishViewController::setCanGetStarted(bool can)
{
    m_canGetStarted = can;
    if (m_button)
        m_button->setEnabled(can);
}

void RZFirstLaunchFinishViewController::addContent(QVBoxLayout *layout)
{
    m_button = new QPushButton(RZLocalizedString("Get Started"));
    m_button->setObjectName(QStringLiteral("getStartedButton"));
    m_button->setDefault(true);
    m_button->setEnabled(m_canGetStarted);
    QObject::connect(m_button, &QPushButton::clicked, this, [this] { m_getStarted(); });
    layout->addWidget(m_button, 0, Qt::AlignHCenter);
}
