/*
 * Puts a window with record, play, keep and cancel around an RZAudioRecording, which holds the
 * sound and decides what is allowed at each moment. A click or key changes the recording, and
 * updateView then redraws the buttons and the status line from its controls. Keep and cancel both
 * tell the delegate first and dismiss the screen afterwards, so the delegate can still read the
 * file path and length. Once m_closing is set, further calls to either do nothing.
 */
#include "editor/screens/RZAudioRecorderViewController.h"

#include "platform/foundation/LocalizedString.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/Presenter.h"
#include "platform/ui/RZChooserDismissal.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>

namespace
{

constexpr int kRoundButtonSize = 72;

QString minutesAndSeconds(double seconds)
{
    // Parts of a second are dropped and a negative length counts as zero: 65.9 gives "1:05".
    // Minutes are not split into hours, so 3600 gives "60:00".
    const auto whole = qint64(std::floor(std::max(seconds, 0.0)));
    return QStringLiteral("%1:%2").arg(whole / 60).arg(whole % 60, 2, 10, QLatin1Char('0'));
}

QToolButton *roundButton(const QString &objectName, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(objectName);
    // A click flips a checkable button before any handler runs, so updateView must set the state
    // again from the recording.
    button->setCheckable(true);
    button->setFixedSize(kRoundButtonSize, kRoundButtonSize);
    button->setFocusPolicy(Qt::StrongFocus);
    QFont font = button->font();
    font.setBold(true);
    button->setFont(font);
    return button;
}

} // namespace

// One recorder is made at once, but the player factory is passed on uncalled, for the recording to
// use when it needs a player.
RZAudioRecorderViewController::RZAudioRecorderViewController(const RZEditorMediaBackend &backend, QObject *parent)
    : ui::ViewController(parent)
    , m_recording(std::make_unique<RZAudioRecording>(backend.makeAudioRecorder(), backend.makeAudioPlayer))
{
    setTitle(RZLocalizedString("Record Audio"));
    setPreferredContentSize(kPreferredSize);
    // Either callback may come before the view is loaded: updateView then returns early, and
    // showError presents its alert without a parent view.
    m_recording->changed = [this] { updateView(); };
    m_recording->failed = [this](const ns::Error &error) { showError(error); };
}

RZAudioRecorderViewController::~RZAudioRecorderViewController()
{
    // The recording is declared before the button pointers and so is destroyed after them.
    // Clearing the callbacks keeps it from calling into a controller that is already partly gone.
    m_recording->changed = nullptr;
    m_recording->failed = nullptr;
}

QWidget *RZAudioRecorderViewController::loadView()
{
    auto *root = new QWidget;
    root->setObjectName(QStringLiteral("audioRecorder"));
    root->setMinimumSize(kPreferredSize);
    auto *layout = new QVBoxLayout(root);
    layout->setContentsMargins(16, 16, 16, 12);

    m_statusLabel = new QLabel(root);
    m_statusLabel->setObjectName(QStringLiteral("recorderStatus"));
    m_statusLabel->setAlignment(Qt::AlignCenter);
    layout->addWidget(m_statusLabel);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    m_recordButton = roundButton(QStringLiteral("recordButton"), root);
    m_recordButton->setAccessibleName(RZLocalizedString("Record"));
    // Connected to clicked, which setChecked does not emit, so the refresh in updateView cannot
    // start or stop anything.
    connect(m_recordButton, &QToolButton::clicked, this, &RZAudioRecorderViewController::toggleRecording);
    buttons->addWidget(m_recordButton);
    buttons->addSpacing(24);
    m_playButton = roundButton(QStringLiteral("playButton"), root);
    m_playButton->setAccessibleName(RZLocalizedString("Play"));
    connect(m_playButton, &QToolButton::clicked, this, &RZAudioRecorderViewController::togglePlay);
    buttons->addWidget(m_playButton);
    buttons->addStretch();
    layout->addLayout(buttons);
    layout->addStretch();

    auto *bar = new QHBoxLayout;
    m_cancelButton = new QPushButton(RZLocalizedString("Cancel"), root);
    m_cancelButton->setObjectName(QStringLiteral("cancelButton"));
    connect(m_cancelButton, &QPushButton::clicked, this, &RZAudioRecorderViewController::cancel);
    m_keepButton = new QPushButton(RZLocalizedString("Keep"), root);
    m_keepButton->setObjectName(QStringLiteral("keepButton"));
    m_keepButton->setDefault(true);
    connect(m_keepButton, &QPushButton::clicked, this, &RZAudioRecorderViewController::save);
    bar->addWidget(m_cancelButton);
    bar->addStretch();
    bar->addWidget(m_keepButton);
    layout->addLayout(bar);

    auto *record = new QShortcut(QKeySequence(Qt::Key_R), root);
    // The key calls the action directly and not through the button, so the button's enabled state
    // has to be checked here.
    connect(record, &QShortcut::activated, this, [this] {
        if (m_recordButton->isEnabled())
            toggleRecording();
    });
    auto *play = new QShortcut(QKeySequence(Qt::Key_P), root);
    connect(play, &QShortcut::activated, this, [this] {
        if (m_playButton->isEnabled())
            togglePlay();
    });
    return root;
}

void RZAudioRecorderViewController::viewWillAppear(bool animated)
{
    ui::ViewController::viewWillAppear(animated);
    // Refreshed before the focus is set, because a disabled button cannot take it.
    updateView();
    m_recordButton->setFocus();
}

void RZAudioRecorderViewController::viewWillDisappear(bool animated)
{
    ui::ViewController::viewWillDisappear(animated);
    // A recording still running when the screen goes is not a completed one.
    m_recording->stopAll();
}

QString RZAudioRecorderViewController::statusText() const
{
    // The label is null until the view is loaded and again once it is destroyed.
    return m_statusLabel ? m_statusLabel->text() : QString();
}

void RZAudioRecorderViewController::updateView()
{
    // The button pointers below are not checked one by one; they are set only when loadView has
    // run.
    if (!isViewLoaded())
        return;
    const RZAudioRecording::Controls controls = m_recording->controls();
    m_recordButton->setChecked(controls.recordSelected);
    m_recordButton->setEnabled(controls.recordEnabled);
    m_recordButton->setText(controls.recordSelected ? RZLocalizedString("Stop") : RZLocalizedString("Record"));
    m_playButton->setChecked(controls.playSelected);
    m_playButton->setEnabled(controls.playEnabled);
    m_playButton->setText(controls.playSelected ? RZLocalizedString("Stop") : RZLocalizedString("Play"));
    m_keepButton->setEnabled(controls.keepEnabled);

    const QString length = minutesAndSeconds(m_recording->duration());
    // The first state that holds names the line, so what is going on now comes before the mere
    // fact that a recording exists. With nothing running, 65.2 recorded seconds read "Recorded
    // 1:05".
    if (controls.recordSelected)
        m_statusLabel->setText(RZLocalizedString("Recording %1").arg(length));
    else if (m_recording->isFinishing())
        m_statusLabel->setText(RZLocalizedString("Finishing the recording\u2026"));
    else if (controls.playSelected)
        m_statusLabel->setText(RZLocalizedString("Playing %1").arg(length));
    else if (m_recording->hasRecorded())
        m_statusLabel->setText(RZLocalizedString("Recorded %1").arg(length));
    else
        m_statusLabel->setText(RZLocalizedString("Press Record to begin."));
}

void RZAudioRecorderViewController::toggleRecording()
{
    m_recording->toggleRecording();
    // Needed even if the recording reports no change, since the click has already flipped the
    // button.
    updateView();
}

void RZAudioRecorderViewController::togglePlay()
{
    m_recording->togglePlay();
    updateView();
}

void RZAudioRecorderViewController::save()
{
    // The shown state is not relied on: save() is public and can be called without the button.
    if (m_closing || !m_recording->controls().keepEnabled)
        return;
    // Stopped before the delegate is told, as the delegate reads the file and its length during
    // that call.
    m_recording->stopAll();
    updateView();
    // On false the screen stays open with m_closing still unset, so the user can keep or cancel
    // again. Without a delegate it simply closes.
    if (m_delegate && !m_delegate->audioRecordingViewControllerDidFinish(this))
        return;
    close();
}

void RZAudioRecorderViewController::cancel()
{
    if (m_closing)
        return;
    // Shared by both ways out below: at once when there is nothing to lose, or after the user
    // confirms.
    const auto discard = [this] {
        m_recording->discard();
        updateView();
        if (m_delegate)
            m_delegate->audioRecordingViewControllerDidCancel(this);
        close();
    };
    if (!m_recording->hasRecordingToLose()) {
        discard();
        return;
    }
    auto alert = ui::AlertController::alertControllerWithTitle(
        RZLocalizedString("Discard the Recording?"), RZLocalizedString("The sound you recorded will be lost."));
    // The answer may come after the controller is gone, and discard holds a bare this, so the
    // guarded pointer is checked before discard runs.
    const QPointer<RZAudioRecorderViewController> self(this);
    alert->addAction({ RZLocalizedString("Discard"), ui::AlertAction::Style::Destructive, [self, discard] {
                          if (self)
                              discard();
                      } });
    // The empty handler leaves the recording and the screen as they were.
    alert->addAction({ RZLocalizedString("Keep Recording"), ui::AlertAction::Style::Cancel, {} });
    ui::Presenter::shared().presentAlert(alert, view());
}

void RZAudioRecorderViewController::showError(const ns::Error &error)
{
    auto alert = ui::AlertController::alertControllerWithTitle(
        error.localizedDescription(), error.localizedRecoverySuggestion());
    alert->addAction({ RZLocalizedString("OK"), ui::AlertAction::Style::Cancel, {} });
    ui::Presenter::shared().presentAlert(alert, isViewLoaded() ? view() : nullptr);
}

void RZAudioRecorderViewController::close()
{
    // Set before dismissing, so that a save or cancel arriving meanwhile returns at once.
    m_closing = true;
    ui::dismissChooser(this);
}
