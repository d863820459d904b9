#pragma once

#include <minizip/ioapi.h>

class QIODevice;

namespace zip
{

// minizip's file functions over a QIODevice that is already open and outlives the
// archive handle. The file name minizip passes on is ignored: the device is the file.
// Archives are written through a QSaveFile this way, so a half-written archive never
// sits at the final name.
zlib_filefunc64_def deviceFileFunctions(QIODevice *device);

} // namespace zip
