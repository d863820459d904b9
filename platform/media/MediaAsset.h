#pragma once

#include "platform/foundation/Error.h"

#include <QImage>
#include <QString>
#include <QUrl>

// What a media file holds, read without playing it.
//
// The media backend answers through signals, so each call hands the work to a thread of its
// own that runs an event loop there, and waits for the answer. The calling thread runs no event
// loop meanwhile: nothing queued on it (timers, posted calls, deferred deletions, the close of
// an undo group) runs in the middle of a call. A call waits at most about fifteen seconds.
namespace av
{

// The duration in seconds of the audio or video file at `url`; 0, with `error` set, when it
// cannot be opened as media.
double durationOfMediaAsset(const QUrl &url, ns::Error *error);

// The frame of the video file at `path` shown at half its duration, turned as the video asks
// to be shown. A null image, with `error` set, when the file cannot be opened as video or gives
// no frame.
QImage videoPosterFrame(const QString &path, ns::Error *error);

} // namespace av
