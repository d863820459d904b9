#pragma once

#include "editor/RZAudioRecording.h"
#include "editor/screens/RZEditorMediaBackend.h"
#include "platform/ui/ViewController.h"

#include <QPointer>
#include <memory>

class QLabel;
class QPushButton;
class QToolButton;
class RZAudioRecorderViewController;

class RZAudioRecorderViewControllerDelegate
{
public:
    virtual ~RZAudioRecorderViewControllerDelegate() = default;
    // The user kept the recording at the recorder's audioPath(). False when it could not be
    // taken: the recorder then stays, recording and all.
    virtual bool audioRecordingViewControllerDidFinish(RZAudioRecorderViewController *recorder) = 0;
    virtual void audioRecordingViewControllerDidCancel(RZAudioRecorderViewController *recorder) = 0;
};

// Records one short sound for a facet: record, play it back, record again as often as wanted,
// then keep the last recording or cancel. Shown in a window of its own over the note editor;
// closing that window is Cancel, which asks first when a recording would be lost. The keys R
// and P work the record and play buttons.
class RZAudioRecorderViewController final : public ui::ViewController
{
    Q_OBJECT

public:
    static constexpr QSize kPreferredSize { 340, 220 };

    explicit RZAudioRecorderViewController(const RZEditorMediaBackend &backend, QObject *parent = nullptr);
    ~RZAudioRecorderViewController() override;

    // Not owned.
    void setDelegate(RZAudioRecorderViewControllerDelegate *delegate) { m_delegate = delegate; }
    // The kept recording's file and length, read by the delegate when it is told.
    QString audioPath() const { return m_recording->audioPath(); }
    double recordedDuration() const { return m_recording->duration(); }
    RZAudioRecording &recording() { return *m_recording; }

    QToolButton *recordButton() const { return m_recordButton; }
    QToolButton *playButton() const { return m_playButton; }
    QPushButton *keepButton() const { return m_keepButton; }
    QPushButton *cancelButton() const { return m_cancelButton; }
    QString statusText() const;

    void toggleRecording();
    void togglePlay();
    void save();
    void cancel();
    void dismissByUser() override { cancel(); }

protected:
    QWidget *loadView() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

private:
    void updateView();
    void showError(const ns::Error &error);
    void close();

    std::unique_ptr<RZAudioRecording> m_recording;
    RZAudioRecorderViewControllerDelegate *m_delegate = nullptr;
    QPointer<QToolButton> m_recordButton;
    QPointer<QToolButton> m_playButton;
    QPointer<QLabel> m_statusLabel;
    QPointer<QPushButton> m_keepButton;
    QPointer<QPushButton> m_cancelButton;
    bool m_closing = false;
};
