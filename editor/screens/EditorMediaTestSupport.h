#pragma once

#include "editor/MediaTestSupport.h"
#include "editor/screens/RZEditorMediaBackend.h"
#include "platform/ui/Pasteboard.h"
#include "screenkit/RZMoviePlayerViewController.h"

#include <QDir>
#include <QDirIterator>
#include <QImage>
#include <QStringList>
#include <QWidget>
#include <memory>

// The note editor's devices as stand-ins: a microphone and player that write down what they
// are asked (mediatest::FakeDevices), a camera that shows and takes a picture of the test's
// choosing, a film player that plays nothing, a clipboard in memory, lengths of the test's
// choosing and the pens it lists.
namespace mediatest
{

struct FakeCameraState {
    bool available = true;
    // Null: taking a picture fails.
    QImage picture;
    int starts = 0;
};

class FakeCamera final : public av::Camera
{
public:
    explicit FakeCamera(std::shared_ptr<FakeCameraState> state)
        : m_state(std::move(state))
    {
    }
    void start() override
    {
        ++m_state->starts;
        if (!m_state->picture.isNull())
            reportFrame(m_state->picture);
    }
    void stop() override { }
    void capture() override
    {
        if (m_state->picture.isNull())
            reportCaptured({},
                ns::Error::withDescription(
                    RZErrorDomain, 0, QStringLiteral("The camera went away."), QStringLiteral("Connect it again.")));
        else
            reportCaptured(m_state->picture, {});
    }

private:
    std::shared_ptr<FakeCameraState> m_state;
};

class SilentMoviePlayback final : public RZMoviePlayback
{
public:
    explicit SilentMoviePlayback(QStringList *log)
        : m_log(log)
    {
    }
    void play() override
    {
        m_log->append(QStringLiteral("play movie"));
        m_playing = true;
    }
    void pause() override { m_playing = false; }
    void stop() override { m_playing = false; }
    bool isPlaying() const override { return m_playing; }
    qint64 duration() const override { return 1000; }
    qint64 position() const override { return 0; }
    void setPosition(qint64) override { }
    QWidget *makeVideoSurface(QWidget *parent) override { return new QWidget(parent); }

private:
    QStringList *m_log;
    bool m_playing = false;
};

struct FakeMedia {
    FakeDevices devices;
    std::shared_ptr<FakeCameraState> camera = std::make_shared<FakeCameraState>();
    ui::MemoryPasteboard pasteboard;
    bool microphone = true;
    // False: players come from the desktop's own maker, over a device list without an output.
    bool soundOutput = true;
    double measuredSeconds = 4;
    QList<RZPencilDetector::InputDevice> inputDevices;
    QStringList movies;

    RZEditorMediaBackend backend()
    {
        RZEditorMediaBackend media;
        media.isAudioInputAvailable = [this] { return microphone; };
        media.makeAudioRecorder = [this] { return devices.makeRecorder(); };
        media.makeAudioPlayer = [this, fake = devices.playerMaker()](const QString &path, ns::Error *error) {
            if (soundOutput)
                return fake(path, error);
            av::AudioDevices silent;
            silent.hasOutput = [] { return false; };
            silent.hasInput = [this] { return microphone; };
            return av::makeAudioPlayer(path, silent, error);
        };
        media.isCameraAvailable = [this] { return camera->available; };
        media.makeCamera = [this] { return std::make_unique<FakeCamera>(camera); };
        media.makeMoviePlayback = [this](const QString &path) {
            movies.append(QStringLiteral("open %1").arg(QFileInfo(path).suffix()));
            return std::make_unique<SilentMoviePlayback>(&movies);
        };
        const double seconds = measuredSeconds;
        media.readDuration = [seconds](const QString &) { return seconds; };
        media.inputDevices = [this] { return inputDevices; };
        media.pasteboard = &pasteboard;
        return media;
    }
};

// The files left in the editors' folders for media on their way into a facet.
inline QStringList mediaOnTheWay()
{
    QStringList files;
    QDirIterator folders(QDir::tempPath(), { QStringLiteral("TavloraMedia-*") }, QDir::Dirs);
    while (folders.hasNext()) {
        const QDir folder(folders.next());
        files += folder.entryList(QDir::Files);
    }
    return files;
}

} // namespace mediatest
