#pragma once

#include "platform/foundation/Error.h"
#include "platform/media/AudioDevices.h"

#include <QString>
#include <functional>
#include <memory>

namespace av
{

// One sound played from a file: a card's recording in a study session, a recording just made
// in the recorder. Screens hold it through this interface, so that their tests use stand-ins.
class AudioPlayer
{
public:
    virtual ~AudioPlayer() = default;
    virtual void play() = 0;
    virtual void stop() = 0;
    // From play() until stop(), the end of the sound or a failure.
    virtual bool isPlaying() const = 0;
    // Told once a play, when the sound has played to its end or failed while playing.
    void setFinishedHandler(std::function<void(bool successfully)> handler) { m_finished = std::move(handler); }

protected:
    void reportFinished(bool successfully)
    {
        // The handler may clear itself.
        if (const std::function<void(bool)> handler = m_finished)
            handler(successfully);
    }

private:
    std::function<void(bool)> m_finished;
};

// The desktop's player for the file at `path`; null, with `error` set, when the devices list no
// output to play it on or there is no readable file there. Without an output the desktop's
// player is never made: its backend fails on the first sound it sends nowhere.
std::unique_ptr<AudioPlayer> makeAudioPlayer(const QString &path, const AudioDevices &devices, ns::Error *error);

} // namespace av
