/*
 * Fills a backend with the desktop's devices, mostly as functions that the screens call later,
 * with one AudioDevices value shared by the sound entries.
 */
#include "editor/screens/RZEditorMediaBackend.h"

#include "platform/ui/Pasteboard.h"
#include "screenkit/RZMoviePlayerViewController.h"

RZEditorMediaBackend RZEditorMediaBackend::system()
{
    RZEditorMediaBackend backend;
    const av::AudioDevices devices = av::AudioDevices::system();
    backend.isAudioInputAvailable = devices.hasInput;
    // Captured by value because the function is called after system() has returned; a reference
    // would dangle.
    backend.makeAudioRecorder = [devices] { return av::makeAudioRecorder(devices); };
    backend.makeAudioPlayer
        = [devices](const QString &path, ns::Error *error) { return av::makeAudioPlayer(path, devices, error); };
    backend.isCameraAvailable = &av::isCameraAvailable;
    backend.makeCamera = &av::makeCamera;
    backend.makeMoviePlayback = &RZMoviePlayback::system;
    backend.readDuration = &RZMediaPreparation::systemDuration;
    backend.inputDevices = &RZPencilDetector::systemInputDevices;
    backend.pasteboard = &ui::Pasteboard::general();
    return backend;
}
