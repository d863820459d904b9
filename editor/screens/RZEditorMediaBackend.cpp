#include "editor/screens/RZEditorMediaBackend.h"

#include "platform/ui/Pasteboard.h"
#include "screenkit/RZMoviePlayerViewController.h"

RZEditorMediaBackend RZEditorMediaBackend::system()
{
    RZEditorMediaBackend backend;
    backend.isAudioInputAvailable = &av::isAudioInputAvailable;
    backend.makeAudioRecorder = &av::makeAudioRecorder;
    backend.makeAudioPlayer = &av::makeAudioPlayer;
    backend.isCameraAvailable = &av::isCameraAvailable;
    backend.makeCamera = &av::makeCamera;
    backend.makeMoviePlayback = &RZMoviePlayback::system;
    backend.readDuration = &RZMediaPreparation::systemDuration;
    backend.inputDevices = &RZPencilDetector::systemInputDevices;
    backend.pasteboard = &ui::Pasteboard::general();
    return backend;
}
