#pragma once

#include "platform/foundation/Error.h"

#include <QImage>
#include <QString>

// Where the model takes a video's poster frame from. Decoding video is the media layer's work,
// which the model does not link, so that the model and everything built on it stay free of the
// media backend; the program installs the media layer's frame maker at start.
//
// A maker takes the path of a video file and answers the frame shown at half its duration,
// turned as the video asks, or a null image with `error` set. It must not run an event loop on
// the calling thread: the model calls it in the middle of an edit.
using RZVideoPosterFrameMaker = QImage (*)(const QString &path, ns::Error *error);

// Replaces the maker for the whole process; null leaves videos without poster frames.
void RZSetVideoPosterFrameMaker(RZVideoPosterFrameMaker maker);

// The installed maker's frame; a null image, with `error` set, without a maker or a frame.
QImage RZVideoPosterFrame(const QString &path, ns::Error *error);
