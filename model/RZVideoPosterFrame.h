#pragma once

#include "platform/foundation/Error.h"

#include <QImage>
#include <QString>

// The frame of the video file at `path` shown at half its duration, turned as the video
// asks to be shown. A null image, with `error` set, when the media backend cannot open the
// file or gives no frame. Runs a local event loop while the backend reads the file.
QImage RZVideoPosterFrame(const QString &path, ns::Error *error);
