#pragma once

#include "editor/RZMediaPreparation.h"
#include "editor/RZPencilDetector.h"
#include "platform/foundation/Error.h"
#include "platform/media/AudioPlayer.h"
#include "platform/media/AudioRecorder.h"
#include "platform/media/Camera.h"

#include <QString>
#include <functional>
#include <memory>

class RZMoviePlayback;

namespace ui
{
class Pasteboard;
} // namespace ui

// The devices the note editor's media come from and go to. The program uses the desktop's
// (system()); tests hand the screens stand-ins.
struct RZEditorMediaBackend {
    std::function<bool()> isAudioInputAvailable;
    std::function<std::unique_ptr<av::AudioRecorder>()> makeAudioRecorder;
    // Null, with the error set, when the file cannot be played.
    std::function<std::unique_ptr<av::AudioPlayer>(const QString &path, ns::Error *error)> makeAudioPlayer;
    std::function<bool()> isCameraAvailable;
    std::function<std::unique_ptr<av::Camera>()> makeCamera;
    std::function<std::unique_ptr<RZMoviePlayback>(const QString &path)> makeMoviePlayback;
    // Runs on a worker thread.
    RZMediaPreparation::DurationReader readDuration;
    RZPencilDetector::DeviceLister inputDevices;
    // Not owned; it outlives every screen.
    ui::Pasteboard *pasteboard = nullptr;

    static RZEditorMediaBackend system();
};
