/*
 * Works with two files in one folder: the recorder writes the new one, and recordingFinished()
 * moves it into the place of the complete one only on success. m_finishing covers the gap between
 * stopping and the recorder's report, and m_givingUp tells that report to drop the file without an
 * error. Changes of state are followed by notify(), after which the screen can read controls()
 * again.
 */
#include "editor/RZAudioRecording.h"

#include "platform/foundation/LocalizedString.h"

#include <QFile>
#include <QFileInfo>

namespace
{

ns::Error emptyRecordingError()
{
    return ns::Error::withDescription(RZErrorDomain, RZErrorCodeUnexpectedFailure,
        RZLocalizedString(QStringLiteral("Nothing was recorded.")),
        RZLocalizedString(QStringLiteral("Check that the microphone is connected and not muted, then record again.")));
}

bool isNonEmptyFile(const QString &path)
{
    const QFileInfo info(path);
    return info.isFile() && info.size() > 0;
}

} // namespace

RZAudioRecording::RZAudioRecording(std::unique_ptr<av::AudioRecorder> recorder, PlayerMaker makePlayer)
    : m_recorder(std::move(recorder))
    , m_makePlayer(std::move(makePlayer))
{
    m_recorder->setFinishedHandler([this](const ns::Error &error) { recordingFinished(error); });
    m_recorder->setDurationHandler([this](double seconds) {
        m_duration = seconds;
        notify();
    });
}

RZAudioRecording::~RZAudioRecording()
{
    // Cleared first because stopAll() notifies and may bring a report at once, which must not
    // reach an owner that is letting go of this object.
    changed = nullptr;
    failed = nullptr;
    stopAll();
    m_recorder->setFinishedHandler({});
    m_recorder->setDurationHandler({});
}

bool RZAudioRecording::isRecording() const
{
    // A recorder may count as recording until its file is written; for the user it has stopped as
    // soon as stop was asked for.
    return m_recorder->isRecording() && !m_finishing;
}

bool RZAudioRecording::isPlaying() const
{
    return m_player && m_player->isPlaying();
}

bool RZAudioRecording::hasRecordingToLose() const
{
    return m_hasRecorded || m_recorder->isRecording();
}

QString RZAudioRecording::audioPath() const
{
    return m_hasRecorded ? m_folder.filePath(kRecordingFileName) : QString();
}

RZAudioRecording::Controls RZAudioRecording::controls() const
{
    const bool recording = isRecording();
    const bool playing = isPlaying();
    Controls controls;
    controls.recordSelected = recording;
    controls.recordEnabled = !playing && !m_finishing;
    controls.playSelected = playing;
    controls.playEnabled = m_hasRecorded && !recording && !m_finishing;
    controls.keepEnabled = m_hasRecorded && !recording && !m_finishing;
    return controls;
}

void RZAudioRecording::toggleRecording()
{
    if (m_finishing)
        return;
    if (m_recorder->isRecording()) {
        // Set before stop(), because a recorder may report from inside that call. Set afterwards,
        // it would undo the reset in recordingFinished() and leave the controls disabled.
        m_finishing = true;
        m_recorder->stop();
        notify();
        return;
    }
    stopPlaying();
    const QString newPath = m_folder.filePath(kNewRecordingFileName);
    QFile::remove(newPath);
    ns::Error error;
    // With an invalid folder the recorder is not asked and the error stays empty, so the general
    // message is reported instead.
    if (!m_folder.isValid() || !m_recorder->record(newPath, &error)) {
        report(error ? error : emptyRecordingError());
        notify();
        return;
    }
    // Until the new recording is complete there is nothing to keep; the one before stays on
    // disk in case this one fails.
    m_hasRecorded = false;
    m_givingUp = false;
    m_duration = 0;
    notify();
}

void RZAudioRecording::recordingFinished(const ns::Error &error)
{
    m_finishing = false;
    const QString newPath = m_folder.filePath(kNewRecordingFileName);
    const QString recordingPath = m_folder.filePath(kRecordingFileName);
    const bool complete = !error && !m_givingUp && isNonEmptyFile(newPath);
    if (complete) {
        // QFile::rename() does not overwrite, so the old recording has to go first.
        QFile::remove(recordingPath);
        if (QFile::rename(newPath, recordingPath)) {
            m_hasRecorded = true;
            // Kept apart from m_duration, which a later attempt overwrites: if a 3 second
            // recording is followed by one that fails at 1.5, the shown duration goes back to 3.
            m_recordedDuration = m_recorder->duration();
            m_duration = m_recordedDuration;
            notify();
            return;
        }
    }
    QFile::remove(newPath);
    m_hasRecorded = isNonEmptyFile(recordingPath);
    m_duration = m_hasRecorded ? m_recordedDuration : 0;
    if (!m_givingUp)
        report(error ? error : emptyRecordingError());
    m_givingUp = false;
    notify();
}

void RZAudioRecording::togglePlay()
{
    if (isPlaying()) {
        stopPlaying();
        notify();
        return;
    }
    if (!controls().playEnabled)
        return;
    // A player that reached its end is still held here, so it is released before the next one is
    // made.
    stopPlaying();
    ns::Error error;
    m_player = m_makePlayer(audioPath(), &error);
    if (!m_player) {
        report(error);
        notify();
        return;
    }
    m_player->setFinishedHandler([this](bool) { notify(); });
    m_player->play();
    notify();
}

void RZAudioRecording::stopPlaying()
{
    if (!m_player)
        return;
    // Detached before stop(), so ending the playback brings no extra notification; the callers
    // notify once they are done.
    m_player->setFinishedHandler({});
    m_player->stop();
    m_player.reset();
}

void RZAudioRecording::stopAll()
{
    if (m_recorder->isRecording() && !m_finishing) {
        m_givingUp = true;
        m_finishing = true;
        m_recorder->stop();
    } else if (m_finishing) {
        // The file is already being completed, so it is enough to mark it as unwanted for when the
        // report comes.
        m_givingUp = true;
    }
    stopPlaying();
    notify();
}

void RZAudioRecording::discard()
{
    stopAll();
    // Has to follow stopAll(), whose report may find the earlier file and set this again. A report
    // that comes later finds neither file wanted, and nothing counts as recorded.
    m_hasRecorded = false;
    m_duration = 0;
    m_folder.remove(m_folder.filePath(kRecordingFileName));
    notify();
}

void RZAudioRecording::report(const ns::Error &error)
{
    if (failed)
        failed(error);
}

void RZAudioRecording::notify()
{
    if (changed)
        changed();
}
