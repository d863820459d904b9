/*
 * Makes a player over QMediaPlayer once an output and a readable file are found, and turns its
 * asynchronous signals into one finished report a play. The flag m_playing decides what is
 * reported: play() sets it, and stop(), the end of the media or an error clears it. Signals that
 * arrive while it is clear do not reach the handler.
 */
#include "platform/media/AudioPlayer.h"

#include "platform/foundation/LocalizedString.h"
#include "platform/media/MediaLogging.h"

#include <QAudioOutput>
#include <QFileInfo>
#include <QMediaPlayer>
#include <QUrl>

namespace av
{

namespace
{

class SystemAudioPlayer final : public AudioPlayer
{
public:
    explicit SystemAudioPlayer(const QString &path)
    {
        m_player.setAudioOutput(&m_output);
        m_player.setSource(QUrl::fromLocalFile(path));
        QObject::connect(
            &m_player, &QMediaPlayer::mediaStatusChanged, &m_player, [this](QMediaPlayer::MediaStatus status) {
                // The flag is cleared before the report, so a handler that asks isPlaying() gets
                // false and one that calls play() again keeps its new state.
                if (status == QMediaPlayer::EndOfMedia && m_playing) {
                    m_playing = false;
                    reportFinished(true);
                }
            });
        QObject::connect(
            &m_player, &QMediaPlayer::errorOccurred, &m_player, [this](QMediaPlayer::Error, const QString &message) {
                qCWarning(lcMedia) << "A sound stopped:" << message;
                // An error can come while the source loads, before play(); it is logged, but there
                // is no play to finish.
                if (!m_playing)
                    return;
                m_playing = false;
                reportFinished(false);
            });
    }

    void play() override
    {
        // Set before the backend is called, so that an error signalled from within play() is still
        // reported.
        m_playing = true;
        m_player.play();
    }
    void stop() override
    {
        // Cleared first, so that whatever the backend signals while stopping is not taken for a
        // finished play.
        m_playing = false;
        m_player.stop();
    }
    bool isPlaying() const override { return m_playing; }

private:
    QAudioOutput m_output;
    QMediaPlayer m_player;
    // The backend starts and ends asynchronously; the player is playing for its user from
    // play() on.
    bool m_playing = false;
};

} // namespace

std::unique_ptr<AudioPlayer> makeAudioPlayer(const QString &path, const AudioDevices &devices, ns::Error *error)
{
    // Calling an empty std::function would throw, so an unset query counts as no output.
    if (!devices.hasOutput || !devices.hasOutput()) {
        ns::setError(error,
            ns::Error::withDescription(RZErrorDomain, RZErrorCodeNotFetchedOrUnsupported,
                RZLocalizedString(QStringLiteral("There is no sound output to play the recording on.")),
                RZLocalizedString(QStringLiteral(
                    "Connect speakers or headphones, or turn on a sound output in the desktop's settings, then play "
                    "it again.")),
                { { ns::FilePathErrorKey, path } }));
        return nullptr;
    }
    const QFileInfo file(path);
    if (!file.isFile() || !file.isReadable()) {
        ns::setError(error,
            ns::Error::withDescription(RZErrorDomain, RZErrorCodeNotFetchedOrUnsupported,
                RZLocalizedString(QStringLiteral("The recording cannot be read.")), {},
                { { ns::FilePathErrorKey, path } }));
        return nullptr;
    }
    return std::make_unique<SystemAudioPlayer>(path);
}

} // namespace av
